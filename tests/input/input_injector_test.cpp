/*
 * Tests InputInjector with a fake event poster and a FocusManager over a fake window controller,
 * both driven by one io_context installed as the main executor. Each event targets window 7, whose
 * frame starts at (100, 200) and measures 800x600, so a fraction (x, y) lands at (100 + 800x, 200
 * + 600y). The tests cover moves, focus before a press, scroll carried per stream, key codes with
 * replaced modifiers, and releaseHeld letting go of what a stream left down.
 */
#include "input/input_injector.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "headset_inputs.h"
#include "log_lines.h"
#include "platform/fake/fake_event_poster.h"
#include "platform/fake/fake_window_controller.h"
#include "support/main_thread.h"

namespace orvalith {
namespace {

using Posted = FakeEventPoster::Posted;
using Kind = Posted::Kind;
using testing::LogLines;

// With this frame, (0, 0) maps to (100, 200) and (1, 1) maps to (900, 800).
constexpr Rect kFrame{100, 200, 800, 600};
constexpr std::uint32_t kWindow = 7;

using testing::keyDown;
using testing::keyIgnored;
using testing::keyUp;
using testing::moveTo;
using testing::press;
using testing::release;
using testing::scroll;

class InputInjectorTest : public ::testing::Test {
 protected:
  InputInjectorTest() { MainThread::install(context_.get_executor()); }
  ~InputInjectorTest() override { MainThread::uninstall(); }

  void process(const HeadsetInput& event) {
    // Every event goes to window 7 in kFrame, so the expected screen points follow from the frame
    // alone.
    injector_.processInput(event, InputTarget{kWindow, kFrame, 4242, "Editor"});
  }

  boost::asio::io_context context_;
  std::shared_ptr<FakeEventPoster> poster_ = std::make_shared<FakeEventPoster>();
  std::shared_ptr<FakeWindowController> windows_ = std::make_shared<FakeWindowController>();
  InputInjector injector_{poster_,
                          std::make_shared<FocusManager>(windows_, context_.get_executor())};
};

TEST_F(InputInjectorTest, MovesMapOntoTheFrameWithoutRounding) {
  process(moveTo(0, 0));
  process(moveTo(1, 1));
  // 100 + 0.50075 × 800 = 500.6, posted unrounded.
  process(moveTo(0.50075, 0));
  ASSERT_EQ(poster_->posted.size(), 3u);
  EXPECT_EQ(poster_->posted[0], Posted::at(Kind::move, {100, 200}));
  EXPECT_EQ(poster_->posted[1], Posted::at(Kind::move, {900, 800}));
  EXPECT_DOUBLE_EQ(poster_->posted[2].point.x, 500.6);
}

TEST_F(InputInjectorTest, ButtonsGoDownAndUpAtTheirPoints) {
  for (const MouseButton button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
    poster_->posted.clear();
    process(press(button, 0, 1));
    process(release(button, 1, 0));
    // The press at (0, 1) lands at (100, 800) and is preceded by a warp there; the release at (1,
    // 0) lands at (900, 200) with no warp.
    const ScreenPoint down{100, 800};
    const ScreenPoint up{900, 200};
    EXPECT_EQ(poster_->posted, (std::vector<Posted>{Posted::at(Kind::warp, down),
                                                    Posted::at(Kind::buttonDown, down, button),
                                                    Posted::at(Kind::buttonUp, up, button)}))
        << "button " << static_cast<int>(button);
  }
}

TEST_F(InputInjectorTest, PressFocusesTheWindowFirstAndReactivatesAfterwards) {
  std::size_t callsBeforePress = 0;
  // Reading the controller's call count at the moment buttonDown is posted shows that focusing
  // finished before the click went out.
  poster_->onPost = [&](const Posted& posted) {
    if (posted.kind == Kind::buttonDown) callsBeforePress = windows_->calls.size();
  };
  process(press(MouseButton::left));
  EXPECT_EQ(callsBeforePress, 3u);  // activate, raise, focus
  EXPECT_EQ(windows_->calls.size(), 3u);
  // The queued handler adds a fourth call, an activation of window 7.
  context_.run();  // the queued re-activation
  ASSERT_EQ(windows_->calls.size(), 4u);
  EXPECT_EQ(windows_->calls.back(),
            (FakeWindowController::Call{FakeWindowController::Call::Kind::activate, kWindow}));

  // Releases and moves never focus.
  process(release(MouseButton::left));
  process(moveTo(0, 0));
  EXPECT_EQ(windows_->calls.size(), 4u);
}

TEST_F(InputInjectorTest, PressOnAWindowThatIsGoneWarnsAndStillPosts) {
  LogLines log;
  // The raise fails, so focus is given up after two calls, yet the warp and buttonDown are still
  // posted.
  windows_->raiseResult = WindowRequestResult::windowGone;
  process(press(MouseButton::left));
  EXPECT_EQ(log.count(LogLevel::warning, "Cannot focus window 0x7 for a click: it is gone"), 1u);
  EXPECT_EQ(windows_->calls.size(), 2u);  // activate, raise
  ASSERT_EQ(poster_->posted.size(), 2u);
  EXPECT_EQ(poster_->posted[1].kind, Kind::buttonDown);
}

TEST_F(InputInjectorTest, ScrollWarpsThenPostsWholeClicksCarryingTheRest) {
  // -120 gives -3 clicks, 40 units per click.
  process(scroll(-120));
  EXPECT_EQ(poster_->posted,
            (std::vector<Posted>{Posted::at(Kind::warp, {100, 200}), Posted::wheel(-3)}));

  // 30 + 30 = one click with 20 carried; then 20 + 25 = one more with 5 carried.
  const std::pair<std::int16_t, int> steps[] = {{30, 0}, {30, 1}, {25, 1}, {-5, 0}, {-40, -1}};
  // After the carried 5, -5 brings the remainder to 0 and -40 makes one downward click; exactly
  // two posts mean a warp plus a wheel, one post means no click.
  for (const auto& [delta, clicks] : steps) {
    poster_->posted.clear();
    process(scroll(delta));
    const int posted = poster_->posted.size() == 2 ? poster_->posted[1].clicks : 0;
    EXPECT_EQ(posted, clicks) << "delta " << delta;
  }

  // Each stream carries its own remainder.
  poster_->posted.clear();
  // Stream 1's remainder is 0 here, so a shared total of 20 + 20 = 40 would make a click; seeing
  // only two warps shows each stream keeps its own remainder.
  HeadsetInput other = scroll(20);
  other.streamId = 2;
  process(other);
  process(scroll(20));
  EXPECT_EQ(poster_->posted.size(), 2u);  // two warps, no click
}

TEST_F(InputInjectorTest, KeysPostMappedCodeWithExactlyTheEventsModifiers) {
  // Event bits 1, 2, 4 and 8 become Shift, Control, Alt and Super: 9 gives Shift and Super, and
  // 0xF0 | 2 keeps only Control once the high bits are dropped.
  process(keyDown(65, 9));
  process(keyUp(65, 0xF0 | 2));
  process(keyDown(90));
  ASSERT_EQ(poster_->posted.size(), 3u);
  EXPECT_EQ(poster_->posted[0].key,
            (KeyEvent{"AC01", true, {ModifierFlags::kShift | ModifierFlags::kSuper}}));
  EXPECT_EQ(poster_->posted[1].key, (KeyEvent{"AC01", false, {ModifierFlags::kControl}}));
  EXPECT_EQ(poster_->posted[2].key, (KeyEvent{"AB01", true, {}}));
}

TEST_F(InputInjectorTest, IgnoredAndUnmappedKeysPostNothing) {
  LogLines log;
  // An ignored key with a mapped code posts and logs nothing; an unmapped code logs its hex value
  // at debug whether the key is ignored or pressed.
  process(keyIgnored(65));
  EXPECT_EQ(log.total(), 0u);
  process(keyIgnored(14));
  process(keyDown(19));
  EXPECT_EQ(log.count(LogLevel::debug, "Unmapped Windows VK code: 0xe"), 1u);
  EXPECT_EQ(log.count(LogLevel::debug, "Unmapped Windows VK code: 0x13"), 1u);
  EXPECT_TRUE(poster_->posted.empty());
}

// The headset went away: what it left down is let go once, through the same poster, and what it
// let go itself stays up.
TEST_F(InputInjectorTest, ReleasesWhatAStreamLeftPressedOnce) {
  // A key pressed twice is held once and released once; A and the left button were let go by the
  // headset and are not released again.
  process(keyDown(16, 1));  // Shift, repeating while held
  process(keyDown(16, 1));
  process(keyDown(65, 1));  // A, let go by the headset
  process(keyUp(65, 1));
  process(press(MouseButton::left));  // a left drag, finished
  process(moveTo(1, 1));
  process(release(MouseButton::left, 1, 1));
  process(press(MouseButton::right, 1, 1));  // a right drag, left half way
  process(moveTo(0, 1));
  // Stream 2's key is left down; releaseHeld(1) must not touch it.
  HeadsetInput other = keyDown(90);
  other.streamId = 2;
  process(other);

  LogLines log;
  poster_->posted.clear();
  injector_.releaseHeld(1);
  // The right button goes up first, at the pointer's last point (0, 1), that is (100, 800), not at
  // its press point; Shift follows.
  EXPECT_EQ(poster_->posted,
            (std::vector<Posted>{Posted::at(Kind::buttonUp, {100, 800}, MouseButton::right),
                                 Posted::keyEvent(KeyEvent{"LFSH", false, {}})}));
  EXPECT_EQ(
      log.count(LogLevel::info, "Released what stream 1 held pressed: button right, key LFSH"), 1u);

  poster_->posted.clear();
  // A second releaseHeld(1) finds nothing held; releaseHeld() with no argument then frees stream
  // 2's key.
  injector_.releaseHeld(1);
  EXPECT_TRUE(poster_->posted.empty());
  injector_.releaseHeld();
  EXPECT_EQ(poster_->posted, (std::vector<Posted>{Posted::keyEvent(KeyEvent{"AB01", false, {}})}));
  EXPECT_EQ(log.count(LogLevel::info, "Released what stream 2 held pressed: key AB01"), 1u);
  EXPECT_EQ(log.total(), 2u);
}

// Released the last pressed first, each key with the modifiers still held: the target sees
// nothing but keys going up.
TEST_F(InputInjectorTest, HeldKeysGoUpInReverseWithTheModifiersStillHeld) {
  // Released in reverse: A goes up with Shift and Control, Shift with Control, and Control with
  // nothing, so each key-up carries the modifiers still down after it.
  process(keyDown(17, 2));  // Control
  process(keyDown(16, 3));  // Shift
  process(keyDown(65, 3));  // A
  poster_->posted.clear();
  injector_.releaseHeld();
  const std::uint8_t both = ModifierFlags::kShift | ModifierFlags::kControl;
  EXPECT_EQ(poster_->posted,
            (std::vector<Posted>{
                Posted::keyEvent(KeyEvent{"AC01", false, {both}}),
                Posted::keyEvent(KeyEvent{"LFSH", false, {ModifierFlags::kControl}}),
                Posted::keyEvent(KeyEvent{"LCTL", false, {}}),
            }));
}

TEST(InputInjectorModifiers, ReplaceRatherThanMerge) {
  // Each call overwrites the flags: 0 clears them, 0xFF gives every known flag, and 4 leaves Alt
  // alone.
  KeyEvent event{"AC01", true, {ModifierFlags::kAll}};
  InputInjector::applyModifiers(event, {0});
  EXPECT_EQ(event.flags.bits, 0);
  InputInjector::applyModifiers(event, {0xFF});
  EXPECT_EQ(event.flags.bits, ModifierFlags::kAll);
  InputInjector::applyModifiers(event, {4});
  EXPECT_EQ(event.flags.bits, ModifierFlags::kAlt);
}

}  // namespace
}  // namespace orvalith
