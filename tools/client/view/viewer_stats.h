#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace orvalith {

// What the viewer measures of each picture it shows: the overlay's figures over the last second,
// and the whole run's latency for the report at the end.
class ViewerStats {
 public:
  using Clock = std::chrono::steady_clock;

  void pictureShown(Clock::time_point arrived, Clock::duration decodeTime, Clock::time_point shown,
                    std::size_t bytes);

  // "72.0 fps · 18.4 Mbit/s · decode 2.1 ms · arrival→screen 4.2 ms (p99 7.9)", over the second
  // before `now`.
  std::vector<std::string> overlayLines(Clock::time_point now) const;
  // The whole run: pictures, and arrival→screen and decode times (median, p99).
  std::string report() const;

 private:
  struct Shown {
    Clock::time_point at;
    double arrivalToScreenMs;
    double decodeMs;
    std::size_t bytes;
  };

  std::deque<Shown> recent_;  // the last second
  std::vector<double> arrivalToScreenMs_;
  std::vector<double> decodeMs_;
};

// The value below which `percent` of `values` lie (nearest rank); 0 for none.
double percentile(std::vector<double> values, double percent);

}  // namespace orvalith
