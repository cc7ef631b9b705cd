#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "support/log_store.h"
#include "support/logger.h"

namespace orvalith::testing {

// The shared log store's records from the moment this is made. Records reach the store at once
// when logged on the main thread or when no main executor is installed. Messages are matched
// without the "[OrvalithHost] " label the logger puts before them.
class LogLines {
 public:
  LogLines() : start_(LogStore::shared().entries().size()) {}

  // Records at `level` whose message is exactly `message`.
  std::size_t count(LogLevel level, std::string_view message) const {
    return countIf(level, [&](std::string_view text) { return text == message; });
  }
  std::size_t countStarting(LogLevel level, std::string_view prefix) const {
    return countIf(level, [&](std::string_view text) { return text.starts_with(prefix); });
  }
  std::size_t countContaining(LogLevel level, std::string_view part) const {
    return countIf(level, [&](std::string_view text) { return text.find(part) != text.npos; });
  }
  std::size_t total() const { return LogStore::shared().entries().size() - start_; }

 private:
  template <typename Matches>
  std::size_t countIf(LogLevel level, const Matches& matches) const {
    static constexpr std::string_view kLabel = "[OrvalithHost] ";
    const auto entries = LogStore::shared().entries();
    return static_cast<std::size_t>(std::count_if(
        entries.begin() + static_cast<std::ptrdiff_t>(std::min(start_, entries.size())),
        entries.end(), [&](const LogEntry& entry) {
          std::string_view text = entry.message;
          if (text.starts_with(kLabel)) text.remove_prefix(kLabel.size());
          return entry.level == level && matches(text);
        }));
  }

  std::size_t start_;
};

}  // namespace orvalith::testing
