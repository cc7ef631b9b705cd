#include "input/input_injector.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "input_events.h"
#include "log_lines.h"
#include "platform/fake/fake_event_poster.h"
#include "platform/fake/fake_window_controller.h"
#include "support/main_thread.h"

namespace orvalith {
namespace {

using Posted = FakeEventPoster::Posted;
using Kind = Posted::Kind;
using testing::LogLines;

constexpr Rect kFrame{100, 200, 800, 600};
constexpr std::uint32_t kWindow = 7;

using testing::key;
using testing::mouse;
class InputInjectorTest : public ::testing::Test {
 protected:
  InputInjectorTest() { MainThread::install(context_.get_executor()); }
  ~InputInjectorTest() override { MainThread::uninstall(); }

  void process(const InputEvent& event) {
    injector_.processInput(event, InputTarget{kWindow, kFrame, 4242, "Editor"});
  }

  boost::asio::io_context context_;
  std::shared_ptr<FakeEventPoster> poster_ = std::make_shared<FakeEventPoster>();
  std::shared_ptr<FakeWindowController> windows_ = std::make_shared<FakeWindowController>();
  InputInjector injector_{poster_,
                          std::make_shared<FocusManager>(windows_, context_.get_executor())};
};

TEST_F(InputInjectorTest, MovesMapOntoTheFrameWithoutRounding) {
  process(mouse(1, 0, 0));
  process(mouse(1, 65535, 65535));
  process(mouse(1, 32768, 0));
  ASSERT_EQ(poster_->posted.size(), 3u);
  EXPECT_EQ(poster_->posted[0], Posted::at(Kind::move, {100, 200}));
  EXPECT_EQ(poster_->posted[1], Posted::at(Kind::move, {900, 800}));
  EXPECT_DOUBLE_EQ(poster_->posted[2].point.x, 32768.0 / 65535.0 * 800 + 100);  // ~500.006
  EXPECT_GT(poster_->posted[2].point.x, 500.0);
}

TEST_F(InputInjectorTest, ButtonsMapToLeftRightAndMiddle) {
  const std::pair<std::uint8_t, MouseButton> cases[] = {{0, MouseButton::left},
                                                        {1, MouseButton::right},
                                                        {2, MouseButton::middle},
                                                        {5, MouseButton::middle},
                                                        {255, MouseButton::middle}};
  for (const auto& [button, expected] : cases) {
    poster_->posted.clear();
    process(mouse(2, 0, 65535, button));
    process(mouse(3, 65535, 0, button));
    const ScreenPoint down{100, 800};
    const ScreenPoint up{900, 200};
    EXPECT_EQ(poster_->posted, (std::vector<Posted>{Posted::at(Kind::warp, down),
                                                    Posted::at(Kind::buttonDown, down, expected),
                                                    Posted::at(Kind::buttonUp, up, expected)}))
        << "button " << int{button};
  }
}

TEST_F(InputInjectorTest, PressFocusesTheWindowFirstAndReactivatesAfterwards) {
  std::size_t callsBeforePress = 0;
  poster_->onPost = [&](const Posted& posted) {
    if (posted.kind == Kind::buttonDown) callsBeforePress = windows_->calls.size();
  };
  process(mouse(2));
  EXPECT_EQ(callsBeforePress, 3u);  // activate, raise, focus
  EXPECT_EQ(windows_->calls.size(), 3u);
  context_.run();  // the queued re-activation
  ASSERT_EQ(windows_->calls.size(), 4u);
  EXPECT_EQ(windows_->calls.back(),
            (FakeWindowController::Call{FakeWindowController::Call::Kind::activate, kWindow}));

  // Releases and moves never focus.
  process(mouse(3));
  process(mouse(1));
  EXPECT_EQ(windows_->calls.size(), 4u);
}

TEST_F(InputInjectorTest, PressOnAWindowThatIsGoneWarnsAndStillPosts) {
  LogLines log;
  windows_->raiseResult = 3;
  process(mouse(2, 0, 0, 0));
  EXPECT_EQ(log.count(LogLevel::warning, "buttonDown with ownerPID=0, cannot focus window"), 1u);
  EXPECT_EQ(windows_->calls.size(), 2u);  // activate, raise
  ASSERT_EQ(poster_->posted.size(), 2u);
  EXPECT_EQ(poster_->posted[1].kind, Kind::buttonDown);
}

TEST_F(InputInjectorTest, ScrollWarpsThenPostsWholeClicksCarryingTheRest) {
  process(mouse(4, 0, 0, 0, -120));
  EXPECT_EQ(poster_->posted,
            (std::vector<Posted>{Posted::at(Kind::warp, {100, 200}), Posted::wheel(-3)}));

  // 30 + 30 = one click with 20 carried; then 20 + 25 = one more with 5 carried.
  const std::pair<std::int16_t, int> steps[] = {{30, 0}, {30, 1}, {25, 1}, {-5, 0}, {-40, -1}};
  for (const auto& [delta, clicks] : steps) {
    poster_->posted.clear();
    process(mouse(4, 0, 0, 0, delta));
    const int posted = poster_->posted.size() == 2 ? poster_->posted[1].clicks : 0;
    EXPECT_EQ(posted, clicks) << "delta " << delta;
  }

  // Each stream carries its own remainder.
  poster_->posted.clear();
  InputEvent other = mouse(4, 0, 0, 0, 20);
  other.streamId = 2;
  process(other);
  process(mouse(4, 0, 0, 0, 20));
  EXPECT_EQ(poster_->posted.size(), 2u);  // two warps, no click
}

TEST_F(InputInjectorTest, KeysPostMappedCodeWithExactlyTheEventsModifiers) {
  process(key(1, 65, 9));
  process(key(2, 65, 0xF0 | 2));
  process(key(1, 90, 0));
  ASSERT_EQ(poster_->posted.size(), 3u);
  EXPECT_EQ(poster_->posted[0].key,
            (KeyEvent{"AC01", true, {ModifierFlags::kShift | ModifierFlags::kCommand}}));
  EXPECT_EQ(poster_->posted[1].key, (KeyEvent{"AC01", false, {ModifierFlags::kControl}}));
  EXPECT_EQ(poster_->posted[2].key, (KeyEvent{"AB01", true, {}}));
}

TEST_F(InputInjectorTest, TypeThreeAndUnmappedKeysPostNothing) {
  LogLines log;
  process(key(3, 65));
  EXPECT_EQ(log.total(), 0u);
  process(key(3, 14));
  process(key(1, 19));
  EXPECT_EQ(log.count(LogLevel::debug, "Unmapped Windows VK code: 0xe"), 1u);
  EXPECT_EQ(log.count(LogLevel::debug, "Unmapped Windows VK code: 0x13"), 1u);
  EXPECT_TRUE(poster_->posted.empty());
}

TEST_F(InputInjectorTest, UnknownKindsAndTypesAreIgnoredSilently) {
  LogLines log;
  process(mouse(0));
  process(mouse(5));
  process(key(0, 65));
  process(key(4, 65));
  InputEvent unknown = mouse(1);
  unknown.inputType = 3;
  process(unknown);
  EXPECT_TRUE(poster_->posted.empty());
  EXPECT_TRUE(windows_->calls.empty());
  EXPECT_EQ(log.total(), 0u);
}

// The headset went away: what it left down is let go once, through the same poster, and what it
// let go itself stays up.
TEST_F(InputInjectorTest, ReleasesWhatAStreamLeftPressedOnce) {
  process(key(1, 16, 1));  // Shift, repeating while held
  process(key(1, 16, 1));
  process(key(1, 65, 1));  // A, let go by the headset
  process(key(2, 65, 1));
  process(mouse(2, 0, 0, 0));  // a left drag, finished
  process(mouse(1, 65535, 65535));
  process(mouse(3, 65535, 65535, 0));
  process(mouse(2, 65535, 65535, 1));  // a right drag, left half way
  process(mouse(1, 0, 65535));
  InputEvent other = key(1, 90);
  other.streamId = 2;
  process(other);

  LogLines log;
  poster_->posted.clear();
  injector_.releaseHeld(1);
  EXPECT_EQ(poster_->posted,
            (std::vector<Posted>{Posted::at(Kind::buttonUp, {100, 800}, MouseButton::right),
                                 Posted::keyEvent(KeyEvent{"LFSH", false, {}})}));
  EXPECT_EQ(
      log.count(LogLevel::info, "Released what stream 1 held pressed: button right, key LFSH"), 1u);

  poster_->posted.clear();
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
  process(key(1, 17, 2));  // Control
  process(key(1, 16, 3));  // Shift
  process(key(1, 65, 3));  // A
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
  KeyEvent event{"AC01", true, {ModifierFlags::kAll}};
  InputInjector::applyModifiers(event, 0);
  EXPECT_EQ(event.flags.bits, 0);
  InputInjector::applyModifiers(event, 0xFF);
  EXPECT_EQ(event.flags.bits, ModifierFlags::kAll);
  InputInjector::applyModifiers(event, 4);
  EXPECT_EQ(event.flags.bits, ModifierFlags::kOption);
}

}  // namespace
}  // namespace orvalith
