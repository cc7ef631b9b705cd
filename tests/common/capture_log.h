#pragma once

#include <algorithm>
#include <string_view>

#include "support/log_store.h"

namespace orvalith::testing {

// Records of the shared log store, from the moment it is made, at `level` containing `text`.
class CaptureLog {
 public:
  CaptureLog() : start_(LogStore::shared().entries().size()) {}

  std::size_t count(LogLevel level, std::string_view text) const {
    const auto entries = LogStore::shared().entries();
    return static_cast<std::size_t>(std::count_if(
        entries.begin() + static_cast<std::ptrdiff_t>(std::min(start_, entries.size())),
        entries.end(), [&](const LogEntry& entry) {
          return entry.level == level && entry.message.find(text) != std::string::npos;
        }));
  }

 private:
  std::size_t start_;
};

}  // namespace orvalith::testing
