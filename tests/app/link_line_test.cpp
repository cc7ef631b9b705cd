/*
 * Checks the status line linkLine builds from a LinkReport. It covers the adaptive and fixed video
 * wording, a link rate of 0 shown as still measuring, rounding, and the switch to kbit/s below 1
 * Mbit/s.
 */
#include "app/link_line.h"

#include <gtest/gtest.h>

namespace orvalith {
namespace {

TEST(LinkLine, SaysWhatTheLinkCarriesAndWhatTheVideoUsesOfIt) {
  struct Case {
    LinkReport report;
    std::string line;
  };
  // Every report comes from the same client address. Adaptive is on unless the fourth argument
  // says otherwise.
  const auto report = [](std::uint64_t link, std::uint64_t video, std::uint64_t target,
                         bool adaptive = true) {
    return LinkReport{.clientAddress = "192.168.1.20",
                      .linkBitsPerSecond = link,
                      .videoBitsPerSecond = video,
                      .targetBitsPerSecond = target,
                      .adaptive = adaptive};
  };
  // Below 10 Mbit/s a value keeps one decimal, and from 10 up none: 7'620'000 prints 7.6, and
  // 20'000'000 prints 20. Rounding comes first, so 9'960'000 becomes 10.0 and then prints 10, and
  // 999'600 becomes 1.0 Mbit/s rather than 1000 kbit/s. A fixed rate drops the "of" target.
  const Case cases[] = {
      {report(7'620'000, 6'000'000, 20'000'000), "Link 7.6 Mbit/s · video 6.0 of 20 Mbit/s"},
      {report(7'600'000, 20'000'000, 20'000'000, false),
       "Link 7.6 Mbit/s · video 20 Mbit/s (fixed)"},
      {report(0, 20'000'000, 20'000'000), "Link measuring… · video 20 of 20 Mbit/s"},
      {report(0, 20'000'000, 20'000'000, false), "Link measuring… · video 20 Mbit/s (fixed)"},
      // Rounded before the format is chosen: no "10.0", no "1000 kbit/s".
      {report(9'960'000, 999'600, 150'000'000), "Link 10 Mbit/s · video 1.0 of 150 Mbit/s"},
      {report(9'940'000, 9'949'999, 10'000'000), "Link 9.9 Mbit/s · video 9.9 of 10 Mbit/s"},
      // Below 1 Mbit/s in kbit/s, each with its unit when they differ.
      {report(850'400, 640'000, 5'000'000), "Link 850 kbit/s · video 640 kbit/s of 5.0 Mbit/s"},
      {report(850'400, 640'000, 900'000), "Link 850 kbit/s · video 640 of 900 kbit/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linkLine(c.report), c.line) << c.line;
  }
}

}  // namespace
}  // namespace orvalith
