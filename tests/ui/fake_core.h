#pragma once

#include <QTemporaryDir>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "platform/fake/fake_screen_capture_service.h"
#include "ui/app_state_model.h"

namespace orvalith {

// A real AppState on the fake capture service, its settings in a file of its own, and the model
// the views observe. The accessibility answer is the test's; screen recording starts denied
// (no main executor runs the start-up check) until `checkScreenRecording` runs one.
class FakeCore {
 public:
  explicit FakeCore(bool accessibilityGranted = true)
      : capture_(std::make_shared<FakeScreenCaptureService>()),
        state_(makePlatform(capture_, accessibilityGranted),
               std::make_unique<OrvalithSettings>(settingsPath())),
        model_(state_) {
    state_.logStore().setEntries({});
  }

  AppState& state() { return state_; }
  AppStateModel& model() { return model_; }
  OrvalithSettings& settings() { return state_.settings(); }
  FakeScreenCaptureService& capture() { return *capture_; }
  std::filesystem::path settingsPath() const {
    return std::filesystem::path(directory_.path().toStdString()) / "settings.json";
  }

  // Runs the screen-recording check to its end on a private executor.
  void checkScreenRecording() {
    boost::asio::io_context context;
    boost::asio::co_spawn(context, state_.permissions().checkScreenRecordingAsync(),
                          boost::asio::detached);
    context.run();
  }

 private:
  static HostPlatform makePlatform(std::shared_ptr<FakeScreenCaptureService> capture,
                                   bool accessibilityGranted) {
    HostPlatform platform;
    platform.captureService = std::move(capture);
    platform.accessibilityProbe = [accessibilityGranted](bool) -> std::optional<std::string> {
      if (accessibilityGranted) return std::nullopt;
      return std::string("XTEST is missing");
    };
    platform.encoderType = "x264";
    return platform;
  }

  QTemporaryDir directory_;  // first: the settings file lives in it
  std::shared_ptr<FakeScreenCaptureService> capture_;
  AppState state_;
  AppStateModel model_;
};

}  // namespace orvalith
