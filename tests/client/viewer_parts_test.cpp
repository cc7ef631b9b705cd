/*
 * Checks small pieces of the viewer directly with made-up inputs, one table or sample at a time.
 * The pieces are fitting the picture into the window, turning pointer positions into the 0 to
 * 65535 record range, and deciding whether to forward input when the viewer may be showing its own
 * desktop. The rest are mapping SDL scancodes and modifiers onto host key codes, and the frame
 * rate, bit rate and latency figures. No window, host or real clock is involved.
 */
#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include "input/key_code_map.h"
#include "view/viewer_input_policy.h"
#include "view/viewer_keys.h"
#include "view/viewer_layout.h"
#include "view/viewer_stats.h"

namespace orvalith {
namespace {

// Worked cases: 400x300 in 1280x720 scales by 720/300 = 2.4 to 960x720, leaving (1280-960)/2 = 160
// on each side. 1600x900 in 800x800 scales by 0.5 to 800x450, with (800-450)/2 = 175 above. A
// 1281-wide window keeps the picture at 1280 from x 0, and a zero window or picture size gives an
// empty rectangle.
TEST(ViewerLayoutTest, ThePictureKeepsItsAspectRatioCentredInTheWindow) {
  struct Case {
    int windowWidth, windowHeight, pictureWidth, pictureHeight;
    ViewRect expected;
  };
  const Case cases[] = {
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},
      {1280, 720, 400, 300, {160, 0, 960, 720}},  // bars left and right
      {800, 800, 1600, 900, {0, 175, 800, 450}},  // bars above and below
      {1281, 720, 1280, 720, {0, 0, 1280, 720}},
      {0, 720, 1280, 720, {}},
      {1280, 720, 0, 0, {}},
  };
  for (const auto& c : cases) {
    const ViewRect rect =
        pictureRect(c.windowWidth, c.windowHeight, c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(std::tie(rect.x, rect.y, rect.width, rect.height),
              std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
        << c.windowWidth << "x" << c.windowHeight << " over " << c.pictureWidth << "x"
        << c.pictureHeight;
  }
}

// The picture spans x 160 to 1119 and y 0 to 719. Its corners map close to 0 and 65535, and its
// middle, 480 pixels in, maps to about half. Points one pixel outside any edge (159, 1120, 720 and
// -1) give no position.
TEST(ViewerLayoutTest, PointerPositionsMapOntoTheWholeRecordRangeAndNotBeyond) {
  const ViewRect picture{160, 0, 960, 720};
  const auto first = normalizedPosition(picture, 160, 0);
  const auto last = normalizedPosition(picture, 1119, 719);
  const auto centre = normalizedPosition(picture, 640, 360);
  ASSERT_TRUE(first && last && centre);
  EXPECT_LT(first->x, 50);
  EXPECT_LT(first->y, 50);
  EXPECT_GT(last->x, 65485);
  EXPECT_GT(last->y, 65485);
  EXPECT_NEAR(centre->x, 32767, 40);
  EXPECT_NEAR(centre->y, 32767, 50);
  for (const auto& [x, y] :
       {std::pair{159, 100}, std::pair{1120, 100}, std::pair{500, 720}, std::pair{500, -1}}) {
    EXPECT_FALSE(normalizedPosition(picture, x, y)) << x << "," << y;
  }
}

// Forwarding is refused when the host is on this computer and a listed window matches the viewer,
// by id and title even if the program name differs, or by program name when the place has no X11
// id. A shared id under another title, or a shared title from another program, still forwards.
TEST(ViewerInputPolicyTest, AViewerOfItsOwnDesktopForwardsInputOnlyWhenForced) {
  const auto listed = [](std::uint32_t id, std::string title, std::string program) {
    WindowInfo window;
    window.id = id;
    window.title = std::move(title);
    window.processName = program;
    window.className = std::move(program);
    return window;
  };
  const WindowInfo xclock = listed(0x400001, "xclock", "XClock");
  const WindowInfo viewer = listed(0x600002, "Orvalith Viewer", "orvalith-client");
  const ViewerPlace onX11{true, "Orvalith Viewer", 0x600002u, "orvalith-client"};
  const ViewerPlace onWayland{true, "Orvalith Viewer", std::nullopt, "orvalith-client"};
  const ViewerPlace renamed{true, "Orvalith Viewer", 0x600002u, "viewer"};
  ViewerPlace remote = onX11;
  remote.hostOnThisComputer = false;
  struct Case {
    const char* what;
    ViewerPlace place;
    std::vector<WindowInfo> windows;
    bool forced;
    bool forward;
  };
  const Case cases[] = {
      {"own window listed, same X11 window", onX11, {xclock, viewer}, false, false},
      {"own window listed, --input", onX11, {xclock, viewer}, true, true},
      {"host elsewhere", remote, {xclock, viewer}, false, true},
      {"host here, own window not listed (another display)", onX11, {xclock}, false, true},
      {"own window listed by program, no X11 id", onWayland, {viewer}, false, false},
      {"another program's id, same title",
       renamed,
       {listed(0x600002, "Orvalith Viewer", "x")},
       false,
       false},
      {"same id on another server, other title",
       onX11,
       {listed(0x600002, "xterm", "XTerm")},
       false,
       true},
      {"another program with the viewer's title",
       onWayland,
       {listed(0x700003, "Orvalith Viewer", "firefox")},
       false,
       true},
  };
  for (const Case& c : cases) {
    const ViewerInputDecision decision = decideViewerInput(c.place, c.windows, c.forced);
    EXPECT_EQ(decision.forward, c.forward) << c.what;
    // A refusal must carry a reason and a forward must carry none.
    EXPECT_EQ(decision.reason.empty(), c.forward) << c.what;
  }
}

TEST(ViewerKeysTest, EveryKeyTheViewerSendsIsOneTheHostKnows) {
  int mapped = 0;
  for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
    const auto key = virtualKeyFor(scancode);
    if (!key) continue;
    ++mapped;
    EXPECT_TRUE(KeyCodeMap::lookup(*key))
        << "scancode " << scancode << " sends 0x" << std::hex << int{*key};
  }
  // Requiring more than 90 mapped scancodes keeps the loop from passing when almost nothing maps.
  EXPECT_GT(mapped, 90);
  // Positions, not characters: the key right of T is Y on every layout's scancode.
  EXPECT_EQ(virtualKeyFor(SDL_SCANCODE_Y), 0x59);
  EXPECT_EQ(virtualKeyFor(SDL_SCANCODE_0), 0x30);
  EXPECT_EQ(virtualKeyFor(SDL_SCANCODE_SEMICOLON), 0xBA);
  EXPECT_EQ(virtualKeyFor(SDL_SCANCODE_KP_5), 0x65);
  EXPECT_FALSE(virtualKeyFor(SDL_SCANCODE_MUTE));
  // Left and right variants count alike, so four modifiers give 15, while Num Lock and Caps Lock
  // add nothing.
  EXPECT_EQ(modifierBits(KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT | KMOD_RGUI), 15);
  EXPECT_EQ(modifierBits(KMOD_NUM | KMOD_CAPS), 0);
}

TEST(ViewerStatsTest, FiguresCoverTheLastSecondAndTheReportTheWholeRun) {
  using Clock = ViewerStats::Clock;
  ViewerStats stats;
  const Clock::time_point start{};
  // Two seconds at 50 fps; arrival to screen 4 ms, except one slow picture of 40 ms.
  for (int i = 0; i < 100; ++i) {
    const auto shown = start + std::chrono::milliseconds(20 * i);
    const auto latency = std::chrono::milliseconds(i == 90 ? 40 : 4);
    stats.pictureShown(shown - latency, std::chrono::milliseconds(1), shown, 10'000);
  }
  // Pictures come 20 ms apart with 10000 bytes each, so the second before 1990 ms holds 50 of
  // them: 50 fps, and 50 x 10000 x 8 = 4000000 bits, 4.0 Mbit/s. The slow picture, i = 90 shown at
  // 1800 ms, falls in that second and sets the p99 while the median stays 4 ms.
  const auto lines = stats.overlayLines(start + std::chrono::milliseconds(1990));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "50 fps  4.0 Mbit/s");
  EXPECT_EQ(lines[2], "arrival to screen 4.0 ms (p99 40.0)");
  EXPECT_NE(stats.report().find("100 pictures shown; packet arrival to screen: median 4.0 ms"),
            std::string::npos)
      << stats.report();
  // An empty sample gives 0, and the 100th percentile is the largest value whatever the input
  // order.
  EXPECT_EQ(percentile({}, 50), 0);
  EXPECT_EQ(percentile({3, 1, 2}, 100), 3);
}

}  // namespace
}  // namespace orvalith
