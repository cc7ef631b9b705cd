#include "engine/input_routing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "input_events.h"
#include "log_lines.h"
#include "platform/fake/fake_event_poster.h"
#include "platform/fake/fake_window_controller.h"

namespace orvalith {
namespace {

using Posted = FakeEventPoster::Posted;
using Kind = Posted::Kind;

using testing::key;
using testing::mouse;

InputEvent pointer(std::uint8_t type, std::uint16_t x, std::uint8_t stream = 1) {
  InputEvent event = mouse(type, x, 100);
  event.streamId = stream;
  return event;
}

// What routing `records` to a window at (100, 200) of 800 x 600 points posts, once it is done.
std::vector<Posted> postedFor(
    std::initializer_list<InputEvent> records,
    std::shared_ptr<FakeWindowController> windows = std::make_shared<FakeWindowController>()) {
  auto poster = std::make_shared<FakeEventPoster>();
  {
    InputRouting routing(poster, std::move(windows));
    routing.setTarget(1, InputTarget{7, Rect{100, 200, 800, 600}, 0, "Editor"});
    for (const InputEvent& record : records) routing.route(record);
  }  // finishes what is queued
  return poster->posted;
}

TEST(InputRoutingTest, RecordsPostWhatTheyStandFor) {
  const double pastMiddle = 32768.0 / 65535.0 * 800 + 100;  // about 500.006: not rounded
  const ScreenPoint bottomLeft{100, 800};
  const std::uint8_t shiftAndSuper = ModifierFlags::kShift | ModifierFlags::kSuper;
  const std::pair<InputEvent, std::vector<Posted>> cases[] = {
      {mouse(1, 0, 0), {Posted::at(Kind::move, {100, 200})}},
      {mouse(1, 65535, 0), {Posted::at(Kind::move, {900, 200})}},
      {mouse(1, 32768, 65535), {Posted::at(Kind::move, {pastMiddle, 800})}},
      {mouse(2, 0, 65535, 0),
       {Posted::at(Kind::warp, bottomLeft), Posted::at(Kind::buttonDown, bottomLeft)}},
      {mouse(2, 0, 65535, 1),
       {Posted::at(Kind::warp, bottomLeft),
        Posted::at(Kind::buttonDown, bottomLeft, MouseButton::right)}},
      {mouse(3, 0, 65535, 2), {Posted::at(Kind::buttonUp, bottomLeft, MouseButton::middle)}},
      {mouse(3, 0, 65535, 5), {Posted::at(Kind::buttonUp, bottomLeft, MouseButton::middle)}},
      {mouse(2, 0, 65535, 255),
       {Posted::at(Kind::warp, bottomLeft),
        Posted::at(Kind::buttonDown, bottomLeft, MouseButton::middle)}},
      {mouse(4, 0, 65535, 0, -120), {Posted::at(Kind::warp, bottomLeft), Posted::wheel(-3)}},
      {key(1, 65, 9), {Posted::keyEvent(KeyEvent{"AC01", true, {shiftAndSuper}})}},
      {key(2, 65, 0xF0 | 2),
       {Posted::keyEvent(KeyEvent{"AC01", false, {ModifierFlags::kControl}})}},
      {key(3, 65), {}},
  };
  for (const auto& [record, expected] : cases) {
    EXPECT_EQ(postedFor({record}), expected)
        << "input type " << int{record.inputType} << ", event type " << int{record.eventType}
        << ", button " << int{record.button};
  }
}

TEST(InputRoutingTest, RecordsOfOtherKindsAndTypesAreDroppedSilently) {
  InputEvent otherKind = mouse(1);
  otherKind.inputType = 3;
  const auto windows = std::make_shared<FakeWindowController>();
  testing::LogLines log;
  EXPECT_TRUE(postedFor({mouse(0), mouse(5), key(0, 65), key(4, 65), otherKind}, windows).empty());
  EXPECT_TRUE(windows->calls.empty());
  EXPECT_EQ(log.total(), 0u);

  // A key record of type 3 is looked up all the same.
  EXPECT_TRUE(postedFor({key(3, 14)}).empty());
  EXPECT_EQ(log.count(LogLevel::debug, "Unmapped Windows VK code: 0xe"), 1u);
}

TEST(InputRoutingTest, WhileTheDisplayStallsQueuedMovesGiveWayToTheNewestAndNothingOvertakes) {
  auto poster = std::make_shared<FakeEventPoster>();
  // The display server stalls on the first event until the test lets it go.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  poster->onPost = [&](const Posted&) {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  {
    InputRouting routing(poster, std::make_shared<FakeWindowController>());
    // A frame as large as the input range: record coordinates are screen points.
    routing.setTarget(1, InputTarget{7, Rect{0, 0, 65535, 65535}, 0, "Editor"});
    routing.route(pointer(1, 1000));
    entered.get_future().wait();
    for (std::uint16_t x = 2000; x <= 50000; x += 1000) routing.route(pointer(1, x));
    routing.route(pointer(2, 50500));  // a press: what came before it goes before it
    routing.route(pointer(1, 60000));
    routing.route(pointer(1, 61000));
    routing.route(pointer(1, 62000, /*stream=*/9));  // no such stream
    release.set_value();
  }  // finishes what is queued

  const double y = 100;
  EXPECT_EQ(poster->posted,
            (std::vector<Posted>{
                Posted::at(Kind::move, {1000, y}), Posted::at(Kind::move, {50000, y}),
                Posted::at(Kind::warp, {50500, y}), Posted::at(Kind::buttonDown, {50500, y}),
                Posted::at(Kind::move, {61000, y})}));
}

// A stream that stops while its presses still wait for a stalled display: the releases come
// after them, and nothing of the stream comes after the releases.
TEST(InputRoutingTest, ReleasesOfAStoppedStreamFollowItsQueuedPresses) {
  auto poster = std::make_shared<FakeEventPoster>();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  poster->onPost = [&](const Posted&) {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  {
    InputRouting routing(poster, std::make_shared<FakeWindowController>());
    routing.setTarget(1, InputTarget{7, Rect{0, 0, 65535, 65535}, 0, "Editor"});
    routing.route(pointer(1, 1000));
    entered.get_future().wait();
    routing.route(key(1, 16, 1));     // Shift
    routing.route(pointer(2, 2000));  // the left button
    routing.removeTarget(1);
    routing.route(key(1, 65, 1));  // too late: the stream is gone
    release.set_value();
  }

  const double y = 100;
  EXPECT_EQ(
      poster->posted,
      (std::vector<Posted>{
          Posted::at(Kind::move, {1000, y}),
          Posted::keyEvent(KeyEvent{"LFSH", true, {ModifierFlags::kShift}}),
          Posted::at(Kind::warp, {2000, y}), Posted::at(Kind::buttonDown, {2000, y}),
          Posted::at(Kind::buttonUp, {2000, y}), Posted::keyEvent(KeyEvent{"LFSH", false, {}})}));
}

}  // namespace
}  // namespace orvalith
