/*
 * Limits log lines by key over a sliding window, keeping the keys logged within the last interval
 * with their times and counting what it refuses.
 */
#include "support/log_rate_limit.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvalith {

std::optional<std::uint64_t> LogRateLimit::admit(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Entries older than the interval are dropped first, so a key can be logged again once its last
  // line is `interval_` old.
  std::erase_if(logged_, [&](const auto& line) { return now - line.second >= interval_; });
  const bool repeated = std::any_of(logged_.begin(), logged_.end(),
                                    [&](const auto& line) { return line.first == key; });
  if (repeated || logged_.size() >= lines_) {
    ++leftOut_;
    return std::nullopt;
  }
  logged_.emplace_back(key, now);
  // Hands back the count and resets it to zero, so each left-out occurrence is reported only once.
  return std::exchange(leftOut_, 0);
}

std::string LogRateLimit::leftOutNote(std::uint64_t count) {
  if (count == 0) return {};
  return fmt::format(" ({} more like it were not logged)", count);
}

}  // namespace orvalith
