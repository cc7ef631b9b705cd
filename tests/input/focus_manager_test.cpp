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
  FocusManagerTest() {
    MainThread::install(context_.get_executor());
    controller_->windows = std::vector<ClientWindow>{
        {10, 99, "Other", "other"},   {11, 7, "Notes", "notes"},       {12, 7, "Document", "notes"},
        {13, 7, "Document", "notes"}, {14, 8, "Document", "terminal"},
    };
  }
  ~FocusManagerTest() override { MainThread::uninstall(); }

  boost::asio::io_context context_;
  std::shared_ptr<FakeWindowController> controller_ = std::make_shared<FakeWindowController>();
  FocusManager focus_{controller_};
};

TEST_F(FocusManagerTest, ClickFocusRaisesTheFirstTitledWindowOfTheProcess) {
  LogLines log;
  focus_.focusWindowBeforeClick(7, "Document");
  EXPECT_EQ(controller_->calls,
            (std::vector<Call>{{Kind::activate, 12}, {Kind::raise, 12}, {Kind::focus, 12}}));
  EXPECT_EQ(log.count(LogLevel::debug, "Raised window 'Document' for PID 7"), 1u);

  // The re-activation waits for the main executor.
  controller_->calls.clear();
  EXPECT_EQ(context_.run(), 1u);
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::activate, 12}}));
}

TEST_F(FocusManagerTest, ClickFocusFallsBackToTheFirstWindowWithoutKeyboardFocus) {
  LogLines log;
  controller_->activateResult = 3;  // refused activation is logged and does not stop the raise
  focus_.focusWindowBeforeClick(7, "Renamed");
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::activate, 11}, {Kind::raise, 11}}));
  EXPECT_EQ(log.count(LogLevel::debug, "Raising the window of PID 7 failed: 3"), 1u);
  EXPECT_EQ(log.count(LogLevel::debug, "Raised first window (title mismatch) for PID 7"), 1u);
  EXPECT_EQ(context_.run(), 1u);
}

TEST_F(FocusManagerTest, ClickFocusForAProcessWithoutWindowsDoesNothing) {
  focus_.focusWindowBeforeClick(1234, "Document");
  controller_->windows.reset();
  focus_.focusWindowBeforeClick(7, "Document");
  context_.run();
  EXPECT_TRUE(controller_->calls.empty());
}

TEST_F(FocusManagerTest, FocusWindowActivatesTheFirstWindowOfTheClass) {
  LogLines log;
  focus_.focusWindow("notes");
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::activate, 11}}));
  EXPECT_EQ(log.count(LogLevel::debug, "Focused app: notes"), 1u);

  controller_->calls.clear();
  focus_.focusWindow("com.example.missing");
  EXPECT_TRUE(controller_->calls.empty());
  EXPECT_EQ(log.count(LogLevel::warning, "No running app found for: com.example.missing"), 1u);
}

TEST_F(FocusManagerTest, ResizeAsksForTheSizeOfTheFirstTitledWindow) {
  LogLines log;
  EXPECT_TRUE(focus_.resizeWindow(7, "Document", 1280, 720));
  EXPECT_EQ(controller_->calls, (std::vector<Call>{{Kind::resize, 12, 1280, 720}}));
  EXPECT_EQ(log.count(LogLevel::info, "Resized window 'Document' to 1280x720"), 1u);
}

TEST_F(FocusManagerTest, ResizeFailuresReturnFalseWithTheirLine) {
  LogLines log;
  EXPECT_FALSE(focus_.resizeWindow(7, "Renamed", 1280, 720));
  EXPECT_EQ(log.count(LogLevel::warning, "Window 'Renamed' not found for resize"), 1u);

  EXPECT_FALSE(focus_.resizeWindow(1234, "Document", 1280, 720));
  EXPECT_EQ(log.count(LogLevel::warning, "Cannot get windows for PID 1234"), 1u);

  controller_->resizeResult = 8;
  EXPECT_FALSE(focus_.resizeWindow(8, "Document", 1280, 720));
  EXPECT_EQ(log.count(LogLevel::warning, "Window manager resize failed for 'Document': 8"), 1u);

  controller_->windows.reset();
  EXPECT_FALSE(focus_.resizeWindow(7, "Document", 1280, 720));
  EXPECT_EQ(log.count(LogLevel::warning, "Cannot get windows for PID 7"), 1u);
}

}  // namespace
}  // namespace orvalith
