#pragma once

#include <algorithm>
#include <string>

#include "support/log_store.h"
#include "support/logger.h"

namespace orvalith::testing {

// The shared log store's records from the moment this is made. Records reach the store at once
// when logged on the main thread or when no main executor is installed.
class LogLines {
 public:
  LogLines() : start_(LogStore::shared().entries().size()) {}

  // Records at `level` whose text is exactly `message`.
  std::size_t count(LogLevel level, const std::string& message) const {
    const auto entries = LogStore::shared().entries();
    const std::string labelled = "[OrvalithHost] " + message;
    return static_cast<std::size_t>(std::count_if(
        entries.begin() + static_cast<std::ptrdiff_t>(std::min(start_, entries.size())),
        entries.end(),
        [&](const LogEntry& entry) { return entry.level == level && entry.message == labelled; }));
  }
  std::size_t total() const { return LogStore::shared().entries().size() - start_; }

 private:
  std::size_t start_;
};

}  // namespace orvalith::testing
