// The portable capture logic over the fake capture service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/permissions.h"
#include "desktop_window_record.h"
#include "log_lines.h"
#include "media/window_capture.h"
#include "media/window_enumerator.h"
#include "platform/fake/fake_screen_capture_service.h"
#include "support/main_thread.h"

namespace orvalith {
namespace {

using testing::windowRecord;

using testing::LogLines;

class EnumeratorTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeScreenCaptureService> service_ = std::make_shared<FakeScreenCaptureService>();
  // Process id 777 and class name "OrvalithHost" mark the host's own windows, which the pid and
  // class rows expect to be left out.
  WindowEnumerator enumerator_{service_, /*hostProcessId=*/777, "OrvalithHost"};
};

TEST_F(EnumeratorTest, FiltersInOrderAndKeepsServiceOrder) {
  struct Case {
    DesktopWindow window;
    bool listed;
  };
  DesktopWindow offScreen = windowRecord(1, "Off screen", {0, 0, 400, 300});
  offScreen.isOnScreen = false;
  DesktopWindow dialog = windowRecord(11, "Dialog", {0, 0, 300, 200});
  dialog.windowType = WindowType::dialog;
  DesktopWindow noTitle = windowRecord(9, "", {0, 0, 400, 300});
  noTitle.title.reset();
  // Rows go into the service in this order, and the expected ids keep that order. Widths or
  // heights of 50 are dropped while 51 is kept, an empty or absent title is dropped, and no
  // application or a dialog type is still listed.
  std::vector<Case> cases = {
      {offScreen, false},
      {windowRecord(2, "Fifty wide", {0, 0, 50, 300}), false},
      {windowRecord(3, "Fifty high", {0, 0, 300, 50}), false},
      {windowRecord(4, "Fifty-one", {10, 20, 51, 51}), true},
      {windowRecord(6, "Own by pid", {0, 0, 400, 300}, WindowApplication{"Other", "Other", 777}),
       false},
      {windowRecord(7, "Own by class", {0, 0, 400, 300}, WindowApplication{"OrvalithHost", "x", 1}),
       false},
      {windowRecord(8, "", {0, 0, 400, 300}), false},
      {noTitle, false},
      {windowRecord(10, "No application", {0, 0, 400, 300}, std::nullopt), true},
      {dialog, true},
  };
  for (WindowType type : WindowEnumerator::excludedWindowTypes()) {
    // Ids from 100 upward keep these rows apart from the fixed ones, whose ids stop at 11.
    DesktopWindow shell =
        windowRecord(100 + static_cast<std::uint32_t>(type), "Shell", {0, 0, 400, 300});
    shell.windowType = type;
    cases.push_back({shell, false});
  }
  DesktopContent content;
  std::vector<std::uint32_t> expected;
  for (const Case& c : cases) {
    content.windows.push_back(c.window);
    if (c.listed) expected.push_back(c.window.windowId);
  }
  service_->setContent(content);

  // Created just before enumerating, so only that call's log lines are counted.
  LogLines log;
  std::vector<std::uint32_t> ids;
  for (const DesktopWindow& listed : enumerator_.capturableWindows())
    ids.push_back(listed.windowId);
  EXPECT_EQ(ids, expected);
  // The three listed windows are "Fifty-one", "No application" and the dialog.
  EXPECT_EQ(log.countContaining(LogLevel::info, "Enumerated 3 capturable windows"), 1u);
}

TEST_F(EnumeratorTest, FindSearchesAllWindowsAndAnswersNoneForUnknownIds) {
  DesktopWindow hidden = windowRecord(9, "Minimised", {0, 0, 10, 10});
  hidden.isOnScreen = false;
  service_->setContent({{windowRecord(1, "One", {0, 0, 100, 100}), hidden}, {}});
  // A window hidden and too small for the capturable list is still found, so the lookup searches
  // every window.
  const std::optional<DesktopWindow> found = enumerator_.findDesktopWindow(9);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, hidden);
  EXPECT_FALSE(enumerator_.findDesktopWindow(12345));
}

TEST_F(EnumeratorTest, QueryFailurePassesThroughUnchanged) {
  service_->setQueryError(CaptureError(CaptureError::Code::unavailable, "no display"));
  // Both entry points must let the service's error out with its code and message unchanged.
  for (auto call : {std::function<void()>([&] { enumerator_.capturableWindows(); }),
                    std::function<void()>([&] { enumerator_.findDesktopWindow(1); })}) {
    try {
      call();
      // Reached only if the call returned normally. An exception of another type would escape and
      // fail the test.
      ADD_FAILURE() << "expected a CaptureError";
    } catch (const CaptureError& error) {
      EXPECT_EQ(error.code(), CaptureError::Code::unavailable);
      EXPECT_STREQ(error.what(), "no display");
    }
  }
}

class WindowCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeScreenCaptureService> service_ = std::make_shared<FakeScreenCaptureService>();
  // The fractional size shows up below as a 1280x720 capture.
  DesktopWindow target_ = windowRecord(42, "Target", {10, 10, 1280.7, 720.2});
};

TEST_F(WindowCaptureTest, ConfiguresTheStreamFromWindowAndRate) {
  WindowCapture capture(service_, target_, 3);
  LogLines log;
  capture.startCapture(60);
  ASSERT_TRUE(capture.isCapturing());
  EXPECT_EQ(capture.captureWidth(), 1280u);
  EXPECT_EQ(capture.captureHeight(), 720u);
  FakeCaptureStream* stream = service_->lastStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->windowId(), 42u);
  const CaptureOptions& options = stream->options();
  EXPECT_EQ(options.width, 1280u);
  EXPECT_EQ(options.height, 720u);
  // The minimum interval is one over the requested rate.
  EXPECT_DOUBLE_EQ(options.minimumFrameInterval, 1.0 / 60);
  EXPECT_EQ(options.queueDepth, 6);
  EXPECT_TRUE(options.showsCursor);
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture started: window 42 at 1280x720 @ 60fps"),
            1u);

  // A second start changes nothing.
  capture.startCapture(30);
  EXPECT_EQ(service_->streamsMade(), 1);
  EXPECT_EQ(service_->startCount(), 1);
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture started"), 1u);

  capture.requestRefresh();
  EXPECT_EQ(stream->refreshRequests(), 1);
  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(service_->stopCount(), 1);
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture stopped: window 42"), 1u);
}

TEST_F(WindowCaptureTest, StopWithoutStartDoesNothing) {
  WindowCapture capture(service_, target_, 1);
  LogLines log;
  capture.stopCapture();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(service_->stopCount(), 0);
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture stopped"), 0u);
}

TEST_F(WindowCaptureTest, DeliversEveryFrameThatCarriesAnImage) {
  WindowCapture capture(service_, target_, 1);
  // The raw pointer lets the test check that the very buffer delivered is the one passed on.
  std::vector<std::tuple<PixelBuffer*, std::uint32_t, std::uint32_t, double>> frames;
  capture.onFrame = [&](const std::shared_ptr<PixelBuffer>& buffer, std::uint32_t width,
                        std::uint32_t height,
                        double time) { frames.emplace_back(buffer.get(), width, height, time); };
  capture.startCapture(60);
  FakeCaptureStream* stream = service_->lastStream();
  auto buffer = std::make_shared<PixelBuffer>(1280, 720);
  auto smaller = std::make_shared<PixelBuffer>(640, 360);
  stream->deliver(CapturedFrame{buffer, 1.0});
  // A frame with no buffer is skipped. Sizes come from each buffer, so 640x360 passes although the
  // window is larger.
  stream->deliver(CapturedFrame{nullptr, 2.0});
  stream->deliver(CapturedFrame{smaller, 3.5});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], std::make_tuple(buffer.get(), 1280u, 720u, 1.0));
  EXPECT_EQ(frames[1], std::make_tuple(smaller.get(), 640u, 360u, 3.5));
}

TEST_F(WindowCaptureTest, FailedStartLeavesItStoppedAndRestartable) {
  WindowCapture capture(service_, target_, 1);
  service_->setStartError(CaptureError(CaptureError::Code::windowNotFound, "Window 42 not found"));
  EXPECT_THROW(capture.startCapture(30), CaptureError);
  EXPECT_FALSE(capture.isCapturing());
  // Clearing the error shows that the failed start left nothing behind that blocks the next one.
  service_->setStartError(std::nullopt);
  capture.startCapture(30);
  EXPECT_TRUE(capture.isCapturing());
}

TEST_F(WindowCaptureTest, StreamEndingByItselfReachesOnErrorAndAllowsRestart) {
  WindowCapture capture(service_, target_, 1);
  std::vector<std::string> errors;
  capture.onError = [&](const CaptureError& error) { errors.push_back(error.what()); };
  capture.startCapture(30);
  LogLines log;
  // A stream ending on its own reaches onError, logs the error and clears the capturing state. The
  // later stop therefore has nothing to do, and the next start builds a second stream.
  service_->lastStream()->failWith(CaptureError(CaptureError::Code::windowClosed, "gone"));
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(errors, std::vector<std::string>{"gone"});
  EXPECT_EQ(log.countContaining(LogLevel::error, "Stream stopped with error: gone"), 1u);
  capture.stopCapture();  // nothing left to stop
  EXPECT_EQ(log.countContaining(LogLevel::info, "Capture stopped"), 0u);
  capture.startCapture(30);
  EXPECT_TRUE(capture.isCapturing());
  EXPECT_EQ(service_->streamsMade(), 2);
}

class PermissionsTest : public ::testing::Test {
 protected:
  // Main-thread work posted by Permissions runs on io_, and only when settle or poll drives it.
  void SetUp() override { MainThread::install(io_.get_executor()); }
  void TearDown() override { MainThread::uninstall(); }
  // Runs the main executor until the started checks and their log records are done (bounded).
  void settle() {
    // run_for leaves the context stopped once it runs out of work, so it must be restarted before
    // each later run.
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
  }

  boost::asio::io_context io_;
  std::shared_ptr<FakeScreenCaptureService> service_ = std::make_shared<FakeScreenCaptureService>();
  std::optional<std::string> inputMissing_;
  int inputChecks_ = 0;
  // Declared before permissions_, so the pool is built first and destroyed after it.
  BlockingPool pool_{1};
  Permissions permissions_{service_,
                           [this] {
                             ++inputChecks_;
                             // Each check runs this once. nullopt means input injection is
                             // available, and a string is the hint shown when it is not.
                             return inputMissing_;
                           },
                           pool_};
};

TEST_F(PermissionsTest, CaptureFollowsTheQuery) {
  EXPECT_FALSE(permissions_.canCapture());
  EXPECT_FALSE(permissions_.canInjectInput());
  int changes = 0;
  permissions_.onChange = [&] { ++changes; };

  LogLines log;
  permissions_.checkCapture();
  settle();
  EXPECT_TRUE(permissions_.canCapture());
  EXPECT_EQ(permissions_.captureHint(), "");
  // At least once, not an exact number of calls.
  EXPECT_GE(changes, 1);
  EXPECT_GE(service_->queryCount(), 1);

  const std::string missing = "Screen capture needs an X11 session with the Composite extension";
  service_->setQueryError(CaptureError(CaptureError::Code::missingExtension, missing));
  // The user's recheck that fails leaves the answer as it was and tells what is missing.
  permissions_.recheckCapture();
  settle();
  EXPECT_TRUE(permissions_.canCapture());
  EXPECT_EQ(permissions_.captureHint(), missing);

  // Unlike the recheck, a plain check that fails does replace the answer with unavailable.
  permissions_.checkCapture();
  settle();
  EXPECT_FALSE(permissions_.canCapture());
  EXPECT_EQ(log.countContaining(LogLevel::info, "Window capture: available"), 1u);
  EXPECT_EQ(log.countContaining(LogLevel::warning, "Window capture: unavailable - " + missing), 1u);

  service_->setQueryError(std::nullopt);
  permissions_.recheckCapture();
  settle();
  EXPECT_TRUE(permissions_.canCapture());
}

// Checks still under way when their object goes (the GUI quitting) finish without touching it:
// destroyed before the checks start, and while their queries run on the pool.
TEST_F(PermissionsTest, ChecksOutlivingTheirObjectTouchNothing) {
  // With started false the object goes before the executor has run anything. With true, poll runs
  // what is ready, so the queries are already on the pool when it goes. There are no expectations
  // of its own; the leftover work must simply finish without fault.
  for (const bool started : {false, true}) {
    {
      Permissions shortLived(
          service_, [] { return std::nullopt; }, pool_);
      shortLived.checkCapture();
      shortLived.recheckCapture();
      if (started) {
        io_.restart();
        io_.poll();
      }
    }
    settle();
  }
}

TEST_F(PermissionsTest, InputInjectionFollowsTheCheck) {
  LogLines log;
  inputMissing_ = "Input control needs an X11 session with the XTEST extension";
  permissions_.checkInputInjection();
  // The input check answers at once, with no settle needed, and its hint is the text the check
  // returned.
  EXPECT_FALSE(permissions_.canInjectInput());
  EXPECT_EQ(permissions_.inputHint(), *inputMissing_);
  permissions_.recheckInputInjection();
  settle();
  // Both the check and the recheck found input missing, yet one line is logged.
  EXPECT_EQ(log.countContaining(LogLevel::info, "Input injection: unavailable"), 1u);

  inputMissing_.reset();
  permissions_.recheckInputInjection();
  EXPECT_TRUE(permissions_.canInjectInput());
  permissions_.checkInputInjection();
  settle();
  EXPECT_EQ(log.countContaining(LogLevel::info, "Input injection: available"), 1u);
  // Two checks and two rechecks ran the lambda once each.
  EXPECT_EQ(inputChecks_, 4);
}

}  // namespace
}  // namespace orvalith
