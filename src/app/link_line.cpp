/*
 * Formats LinkReport rates into the dashboard line. rate() picks kbit/s, one-decimal Mbit/s or
 * whole Mbit/s. linkLine joins the measured link, the video rate and, when adaptive, the target.
 */
#include "app/link_line.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace orvalith {
namespace {

struct Rate {
  std::string number;
  std::string_view unit;
};

// Decided on the rounded value, so that 9.96 Mbit/s reads "10" and 999.6 kbit/s "1.0 Mbit/s".
Rate rate(std::uint64_t bitsPerSecond) {
  // Rounds to the nearest kilobit: 999,499 b/s gives 999 kbit/s, while 999,600 gives 1000 and
  // moves on to Mbit/s.
  const std::uint64_t kilobits = (bitsPerSecond + 500) / 1000;
  if (kilobits < 1000) return {fmt::format("{}", kilobits), "kbit/s"};
  // Counts tenths of a megabit: 999,600 b/s gives 10, shown as "1.0". 9,960,000 gives 100, which
  // falls through to "10".
  const auto tenths = std::llround(static_cast<double>(bitsPerSecond) / 1e5);
  if (tenths < 100) return {fmt::format("{}.{}", tenths / 10, tenths % 10), "Mbit/s"};
  return {fmt::format("{}", std::llround(static_cast<double>(bitsPerSecond) / 1e6)), "Mbit/s"};
}

std::string withUnit(const Rate& rate) { return fmt::format("{} {}", rate.number, rate.unit); }

}  // namespace

std::string linkLine(const LinkReport& report) {
  // A link rate of zero means nothing has been measured yet.
  std::string line = report.linkBitsPerSecond == 0
                         ? std::string("Link measuring\u2026")
                         : "Link " + withUnit(rate(report.linkBitsPerSecond));
  const Rate video = rate(report.videoBitsPerSecond);
  if (!report.adaptive) return line + " \u00b7 video " + withUnit(video) + " (fixed)";
  const Rate target = rate(report.targetBitsPerSecond);
  // One unit for both when they share it: "6.0 of 20 Mbit/s".
  const std::string used = video.unit == target.unit ? video.number : withUnit(video);
  return line + " \u00b7 video " + used + " of " + withUnit(target);
}

}  // namespace orvalith
