#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "log_lines.h"
#include "support/log_store.h"

namespace orvalith::testing {

// Counts records of the shared log store from the moment it is made, and waits for them, bounded.
// Needs no main executor: without one the store adds records on the logging thread. One at a
// time: it takes the store's change hook.
class LogWatcher {
 public:
  LogWatcher() {
    LogStore::shared().setOnChange([this] {
      { std::lock_guard lock(mutex_); }
      changed_.notify_all();
    });
  }
  ~LogWatcher() { LogStore::shared().setOnChange(nullptr); }
  LogWatcher(const LogWatcher&) = delete;
  LogWatcher& operator=(const LogWatcher&) = delete;

  // Records at `level` whose message starts with `prefix`.
  std::size_t count(LogLevel level, std::string_view prefix) const {
    return lines_.countStarting(level, prefix);
  }

  bool waitFor(LogLevel level, std::string_view prefix, std::size_t atLeast = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count(level, prefix) >= atLeast; });
  }

 private:
  const LogLines lines_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace orvalith::testing
