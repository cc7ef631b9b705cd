#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "platform/fake/fake_screen_capture_service.h"
#include "platform/fake/fake_window_sharing.h"
#include "signaling/window_info.h"
#include "ui/app_state_model.h"

namespace orvalith {

// A real AppState on the fake capture service, its settings in a file of its own, and the model
// the views observe. Whether input can be injected is the test's; capture starts unavailable
// (no main executor runs the start-up check) until `checkCapture` runs one.
class FakeCore {
 public:
  // `sharing`: a desktop where the host streams only the windows the user shares.
  explicit FakeCore(bool canInjectInput = true,
                    std::shared_ptr<FakeWindowSharing> sharing = nullptr)
      : capture_(std::make_shared<FakeScreenCaptureService>()),
        state_(makePlatform(capture_, canInjectInput, std::move(sharing)),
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

  // Runs the capture check to its end on a private executor.
  void checkCapture() {
    boost::asio::io_context context;
    boost::asio::co_spawn(context, state_.permissions().checkCaptureAsync(), boost::asio::detached);
    context.run();
  }

 private:
  static HostPlatform makePlatform(std::shared_ptr<FakeScreenCaptureService> capture,
                                   bool canInjectInput,
                                   std::shared_ptr<FakeWindowSharing> sharing) {
    HostPlatform platform;
    platform.windowSharing = std::move(sharing);
    platform.captureService = std::move(capture);
    platform.inputInjectionMissing = [canInjectInput]() -> std::optional<std::string> {
      if (canInjectInput) return std::nullopt;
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

// The descendant of `parent` named `name`; a missing one ends the test run, as no check could
// go on without it.
template <typename T>
T* child(QWidget& parent, const char* name) {
  T* widget = parent.findChild<T*>(QString::fromLatin1(name));
  if (!widget) qFatal("no widget named %s", name);
  return widget;
}

// Whether the named descendant would be on screen were `parent` shown.
inline bool shown(QWidget& parent, const char* name) {
  return child<QWidget>(parent, name)->isVisibleTo(&parent);
}

// Capture is available after a successful query of the fake service, not after a failing one.
inline void setCapture(FakeCore& core, bool available) {
  if (!available) {
    core.capture().setQueryError(CaptureError(CaptureError::Code::unavailable, "no display"));
  }
  core.checkCapture();
}

// A 1280 by 800 window of the process "Editor".
inline WindowInfo window(std::uint32_t id, const char* title, std::string iconBase64 = {}) {
  WindowInfo info;
  info.id = id;
  info.title = title;
  info.processName = "Editor";
  info.width = 1280;
  info.height = 800;
  info.iconBase64 = std::move(iconBase64);
  return info;
}

// Gives the core `count` windows, "First" then "Second", numbered from `firstId`.
inline void setWindows(FakeCore& core, int count, std::uint32_t firstId) {
  std::vector<WindowInfo> list;
  for (int i = 0; i < count; ++i) {
    list.push_back(window(firstId + i, i == 0 ? "First" : "Second"));
  }
  core.state().setAvailableWindows(list);
}

// The texts of the labels named `name` below `parent`, in order.
inline QStringList labelTexts(QWidget& parent, const char* name) {
  QStringList texts;
  for (QLabel* label : parent.findChildren<QLabel*>(QString::fromLatin1(name))) {
    texts << label->text();
  }
  return texts;
}

}  // namespace orvalith
