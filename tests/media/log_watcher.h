#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "support/log_store.h"
#include "support/logger.h"

namespace orvalith::testing {

// Counts records of the shared log store from the moment it is made; waits are bounded. Needs no
// main executor: without one the store adds records on the logging thread.
class LogWatcher {
 public:
  LogWatcher() : start_(LogStore::shared().entries().size()) {
    LogStore::shared().setOnChange([this] {
      { std::lock_guard lock(mutex_); }
      changed_.notify_all();
    });
  }
  ~LogWatcher() { LogStore::shared().setOnChange(nullptr); }
  LogWatcher(const LogWatcher&) = delete;
  LogWatcher& operator=(const LogWatcher&) = delete;

  // Records at `level` whose message (without the "[OrvalithHost] " label) starts with `prefix`.
  std::size_t count(LogLevel level, std::string_view prefix) const {
    const auto entries = LogStore::shared().entries();
    const std::string labelled = "[OrvalithHost] " + std::string(prefix);
    return static_cast<std::size_t>(std::count_if(
        entries.begin() + static_cast<std::ptrdiff_t>(std::min(start_, entries.size())),
        entries.end(), [&](const LogEntry& entry) {
          return entry.level == level && entry.message.starts_with(labelled);
        }));
  }

  bool waitFor(LogLevel level, std::string_view prefix, std::size_t atLeast = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count(level, prefix) >= atLeast; });
  }

 private:
  std::size_t start_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace orvalith::testing
