/*
 * Tests FocusManager against a fake window controller, with the fixture's io_context installed as
 * the main executor. focusWindowBeforeClick sends activate, raise and focus at once, waits for the
 * window to become active, and queues a second activation on the executor; that activation runs
 * only when a test calls context_.run(). A later click on another window cancels the earlier
 * queued activation. A wait the window manager refuses is retried once, and a lasting refusal is
 * warned about once. resizeWindow clamps the request to the monitor's maximum and returns the size
 * it asked for.
 */
#include "input/focus_manager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "log_lines.h"
#include "platform/fake/fake_window_controller.h"
#include "support/main_thread.h"

namespace orvalith {
namespace {

using Call = FakeWindowController::Call;
using Kind = Call::Kind;
using testing::LogLines;

class FocusManagerTest : public ::testing::Test {
 protected:
  // The executor is removed in the destructor body, which runs before context_ is destroyed, so
  // the installed executor never outlives its context.
  FocusManagerTest() { MainThread::install(context_.get_executor()); }
  ~FocusManagerTest() override { MainThread::uninstall(); }

  boost::asio::io_context context_;
  std::shared_ptr<FakeWindowController> controller_ = std::make_shared<FakeWindowController>();
  // focus_ posts its re-activation to context_, so nothing queued runs until a test calls run().
  FocusManager focus_{controller_, context_.get_executor()};
};

// The stream's window: a second "Document" of the process that owns "Notes" as well.
InputTarget document() { return InputTarget{13, Rect{}, 7, "Document"}; }

TEST_F(FocusManagerTest, ClickFocusAddressesTheStreamedWindowById) {
  LogLines log;
  // All three requests name window 13 itself, followed by a single wait for it to become active.
  EXPECT_TRUE(focus_.focusWindowBeforeClick(document()));
  EXPECT_EQ(controller_->calls,
            (std::vector<Call>{{Kind::activate, 13}, {Kind::raise, 13}, {Kind::focus, 13}}));
  EXPECT_EQ(controller_->activeWaits, (std::vector<std::uint32_t>{13}));
  // The id appears in hex in the log, so 13 shows as 0xd.
  EXPECT_EQ(log.count(LogLevel::debug, "Made window 0xd (streamed as 'Document') active by its id"),
            1u);

  // The re-activation waits for the main executor.
  controller_->calls.clear();
  // run() returns the number of handlers it executed: exactly one, the queued re-activation, which
  // only activates and neither raises nor focuses.
  EXPECT_EQ(context_.run(), 1u);
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::activate, 13}}));

  // Neither a process id nor a title is needed to find it, and the line names no process.
  controller_->calls.clear();
  // run() left the context stopped once it ran out of work; without restart a later run() would
  // return 0 at once.
  context_.restart();
  // A process id of 0 and a different title still give the same three calls on id 14.
  EXPECT_TRUE(focus_.focusWindowBeforeClick(InputTarget{14, Rect{}, 0, "Renamed"}));
  EXPECT_EQ(controller_->calls,
            (std::vector<Call>{{Kind::activate, 14}, {Kind::raise, 14}, {Kind::focus, 14}}));
  EXPECT_EQ(log.count(LogLevel::debug, "Made window 0xe (streamed as 'Renamed') active by its id"),
            1u);
  EXPECT_EQ(log.countContaining(LogLevel::debug, "PID"), 0u);
}

TEST_F(FocusManagerTest, AWindowManagerSlowToActivateIsAskedOnceMoreAndARefusalIsLoggedOnce) {
  const std::vector<Call> twice{{Kind::activate, 13}, {Kind::raise, 13}, {Kind::focus, 13},
                                {Kind::activate, 13}, {Kind::raise, 13}, {Kind::focus, 13}};
  const std::string refusal =
      "The window manager did not make window 0xd (streamed as 'Document') active; the click "
      "goes to it anyway";
  struct Case {
    int refusedWaits;
    std::size_t refusalLines;
  };
  // Active after the second request; never active.
  for (const Case& c : {Case{1, 0}, Case{2, 1}}) {
    const auto controller = std::make_shared<FakeWindowController>();
    controller->refusedWaits = c.refusedWaits;
    // A fresh controller and manager per case make calls and waits start empty; the shared
    // context_ is restarted and drained so each case's queued re-activation does not leak into the
    // next.
    FocusManager focus(controller, context_.get_executor());
    LogLines log;
    EXPECT_TRUE(focus.focusWindowBeforeClick(document()));  // the click goes out either way
    EXPECT_EQ(controller->calls, twice) << c.refusedWaits;
    EXPECT_EQ(controller->activeWaits, (std::vector<std::uint32_t>{13, 13}));
    EXPECT_EQ(log.count(LogLevel::warning, refusal), c.refusalLines) << c.refusedWaits;
    EXPECT_EQ(
        log.count(LogLevel::debug, "Made window 0xd (streamed as 'Document') active by its id"),
        1 - c.refusalLines);
    context_.restart();
    context_.run();
  }

  // A window manager that keeps refusing is not logged click after click.
  LogLines log;
  // Six refused waits are two per click for three clicks, so every click still retries, but the
  // warning appears only once.
  controller_->refusedWaits = 6;
  for (int click = 0; click < 3; ++click) EXPECT_TRUE(focus_.focusWindowBeforeClick(document()));
  EXPECT_EQ(log.count(LogLevel::warning, refusal), 1u);
  EXPECT_EQ(controller_->activeWaits.size(), 6u);
}

TEST_F(FocusManagerTest, AClickOnAnotherWindowCancelsTheQueuedReactivation) {
  // Two streams' windows clicked one after the other before the executor runs: keys after the
  // second click go to its window, so only that one is activated again.
  EXPECT_TRUE(focus_.focusWindowBeforeClick(document()));
  EXPECT_TRUE(focus_.focusWindowBeforeClick(InputTarget{14, Rect{}, 7, "Notes"}));
  controller_->calls.clear();
  // Both queued handlers run, but the first click's handler has been cancelled and sends nothing,
  // leaving one activation of window 14.
  EXPECT_EQ(context_.run(), 2u);
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::activate, 14}}));
}

TEST_F(FocusManagerTest, ClickFocusOfAWindowThatIsGoneFails) {
  LogLines log;
  // A refused activation is logged and does not stop the raise.
  controller_->activateResult = WindowRequestResult::refused;
  controller_->raiseResult = WindowRequestResult::windowGone;
  // A raise that reports the window gone makes the call return false and stops there: no focus
  // request, no wait, and nothing queued, so run() executes 0 handlers.
  EXPECT_FALSE(focus_.focusWindowBeforeClick(document()));
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::activate, 13}, {Kind::raise, 13}}));
  EXPECT_TRUE(controller_->activeWaits.empty());
  EXPECT_EQ(log.count(LogLevel::debug, "Activating window 0xd failed: refused"), 1u);
  EXPECT_EQ(context_.run(), 0u);
}

TEST_F(FocusManagerTest, FocusWindowBringsTheStreamedWindowItselfForward) {
  LogLines log;
  // Window 13, not another window of the same application.
  focus_.focusWindow(13, "notes");
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::activate, 13}, {Kind::raise, 13}}));
  EXPECT_EQ(log.count(LogLevel::debug, "Focused app: notes"), 1u);

  controller_->raiseResult = WindowRequestResult::windowGone;
  // When the raise reports the window gone, the same call logs a warning that uses the given name.
  focus_.focusWindow(13, "notes");
  EXPECT_EQ(log.count(LogLevel::warning, "No running app found for: notes"), 1u);
}

TEST_F(FocusManagerTest, ResizeAsksForWhatFitsOnTheWindowsMonitor) {
  struct Case {
    std::uint32_t width, height;
    ClientSize asked;
  };
  controller_->maximumSize = ClientSize{1900, 1000};
  // 1280x720 fits as asked; 30000x30000 is clamped on both sides; 1900x1001 is clamped in height
  // only; 0x0 is raised to 1x1.
  for (const Case& c : {Case{1280, 720, {1280, 720}}, Case{30000, 30000, {1900, 1000}},
                        Case{1900, 1001, {1900, 1000}}, Case{0, 0, {1, 1}}}) {
    controller_->calls.clear();
    LogLines log;
    // The returned size is exactly the one sent in the single resize request.
    EXPECT_EQ(focus_.resizeWindow(document(), c.width, c.height), c.asked);
    EXPECT_EQ(controller_->calls,
              (std::vector<Call>{{Kind::resize, 13, c.asked.width, c.asked.height}}));
    EXPECT_EQ(
        log.count(LogLevel::info, "Resized window 'Document' to " + std::to_string(c.asked.width) +
                                      "x" + std::to_string(c.asked.height)),
        1u);
  }
}

TEST_F(FocusManagerTest, ResizeFailuresReturnNothingWithTheirLine) {
  LogLines log;
  controller_->resizeResult = WindowRequestResult::refused;
  EXPECT_FALSE(focus_.resizeWindow(document(), 1280, 720));
  EXPECT_EQ(log.count(LogLevel::warning, "Window manager resize failed for 'Document': refused"),
            1u);

  // With no maximum size the window counts as gone, so no resize request is sent at all.
  controller_->maximumSize.reset();  // the window is gone
  controller_->calls.clear();
  EXPECT_FALSE(focus_.resizeWindow(document(), 1280, 720));
  EXPECT_EQ(log.count(LogLevel::warning, "Window 'Document' not found for resize"), 1u);
  EXPECT_TRUE(controller_->calls.empty());
}

}  // namespace
}  // namespace orvalith
