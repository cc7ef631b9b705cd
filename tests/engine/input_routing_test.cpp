#include "engine/input_routing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "input_events.h"
#include "platform/fake/fake_event_poster.h"
#include "platform/fake/fake_window_controller.h"

namespace orvalith {
namespace {

using Posted = FakeEventPoster::Posted;
using Kind = Posted::Kind;

InputEvent pointer(std::uint8_t type, std::uint16_t x, std::uint8_t stream = 1) {
  InputEvent event = testing::mouse(type, x, 100);
  event.streamId = stream;
  return event;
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
    routing.route(testing::key(1, 16, 1));  // Shift
    routing.route(pointer(2, 2000));        // the left button
    routing.removeTarget(1);
    routing.route(testing::key(1, 65, 1));  // too late: the stream is gone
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
