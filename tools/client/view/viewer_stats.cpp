/*
 * Records each shown picture's arrival-to-screen and decode times. It keeps a one-second sliding
 * window for the overlay and all of the run's samples for the final report. pictureShown appends
 * and trims. overlayLines and report only read, and both take their medians and p99 through
 * percentile.
 */
#include "view/viewer_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orvalith {
namespace {

// Shown pictures older than this drop out of the overlay, so the count left in the window is
// printed directly as frames per second.
constexpr auto kWindow = std::chrono::seconds(1);
// The run's samples kept for the report: an hour at 72 fps is far below this.
constexpr std::size_t kMaxSamples = 1'000'000;

double milliseconds(ViewerStats::Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

double percentile(std::vector<double> values, double percent) {
  if (values.empty()) return 0;
  // Nearest rank: with 10 values, p99 gives rank ceil(9.9) = 10 and index 9, the largest, while
  // p50 gives rank 5 and index 4. `values` is taken by value, so nth_element reorders only the
  // copy.
  const auto rank =
      static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
  const std::size_t index = std::min(values.size() - 1, rank == 0 ? 0 : rank - 1);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

void ViewerStats::pictureShown(Clock::time_point arrived, Clock::duration decodeTime,
                               Clock::time_point shown, std::size_t bytes) {
  const Shown entry{shown, milliseconds(shown - arrived), milliseconds(decodeTime), bytes};
  recent_.push_back(entry);
  while (!recent_.empty() && shown - recent_.front().at > kWindow) recent_.pop_front();
  // Past kMaxSamples the overlay keeps updating, but the report covers only the first million
  // pictures.
  if (arrivalToScreenMs_.size() < kMaxSamples) {
    arrivalToScreenMs_.push_back(entry.arrivalToScreenMs);
    decodeMs_.push_back(entry.decodeMs);
  }
}

std::vector<std::string> ViewerStats::overlayLines(Clock::time_point now) const {
  std::vector<double> latency;
  std::vector<double> decode;
  std::size_t bytes = 0;
  for (const Shown& entry : recent_) {
    if (now - entry.at > kWindow) continue;
    latency.push_back(entry.arrivalToScreenMs);
    decode.push_back(entry.decodeMs);
    bytes += entry.bytes;
  }
  const double frames = static_cast<double>(latency.size());
  return {
      fmt::format("{:.0f} fps  {:.1f} Mbit/s", frames, static_cast<double>(bytes) * 8 / 1e6),
      fmt::format("decode {:.1f} ms", percentile(decode, 50)),
      fmt::format("arrival to screen {:.1f} ms (p99 {:.1f})", percentile(latency, 50),
                  percentile(latency, 99)),
  };
}

std::string ViewerStats::report() const {
  return fmt::format(
      "{} pictures shown; packet arrival to screen: median {:.1f} ms, p99 {:.1f} ms; decode: "
      "median {:.1f} ms, p99 {:.1f} ms",
      arrivalToScreenMs_.size(), percentile(arrivalToScreenMs_, 50),
      percentile(arrivalToScreenMs_, 99), percentile(decodeMs_, 50), percentile(decodeMs_, 99));
}

}  // namespace orvalith
