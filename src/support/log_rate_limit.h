#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalith {

// Bounds the lines about something a peer can repeat at will (a refused address probing again and
// again, or many addresses at once): within any `interval`, at most one line per key (the peer's
// address) and at most `lines` in all. What is left out is counted, and the next line let through
// says how many. Remembers at most `lines` keys. Thread-safe.
class LogRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  LogRateLimit(std::size_t lines, Clock::duration interval) : lines_(lines), interval_(interval) {}

  // Nothing when this occurrence goes unlogged; otherwise the number left out since the last line
  // let through.
  std::optional<std::uint64_t> admit(const std::string& key, Clock::time_point now = Clock::now());

  // " (3 more like it were not logged)" for a count from `admit`; empty for 0.
  static std::string leftOutNote(std::uint64_t count);

 private:
  const std::size_t lines_;
  const Clock::duration interval_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> logged_;  // within the last interval
  std::uint64_t leftOut_ = 0;
};

}  // namespace orvalith
