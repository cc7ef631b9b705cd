#include "platform/wlroots/wlr_screen_capture_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/process_name.h"
#include "platform/wlroots/application_icons.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/wlr_window_stream.h"

namespace orvalith::wlr {

WlrScreenCaptureService::WlrScreenCaptureService() = default;
WlrScreenCaptureService::~WlrScreenCaptureService() = default;

SwayIpc& WlrScreenCaptureService::ipc() {
  if (!ipc_) {
    std::string error;
    ipc_ = SwayIpc::connect(SwayIpc::socketPath(), error);
    if (!ipc_) throw CaptureError(CaptureError::Code::unavailable, "Cannot reach sway: " + error);
  }
  return *ipc_;
}

std::vector<SwayWindow> WlrScreenCaptureService::windows() {
  std::lock_guard lock(mutex_);
  try {
    return swayWindows(ipc().request(SwayIpc::MessageType::getTree));
  } catch (const SwayIpcError& error) {
    ipc_.reset();
    throw CaptureError(CaptureError::Code::unavailable,
                       fmt::format("Lost sway's IPC socket: {}", error.what()));
  }
}

std::vector<Rect> WlrScreenCaptureService::outputs() {
  std::lock_guard lock(mutex_);
  try {
    return swayOutputs(ipc().request(SwayIpc::MessageType::getOutputs));
  } catch (const SwayIpcError& error) {
    ipc_.reset();
    throw CaptureError(CaptureError::Code::unavailable,
                       fmt::format("Lost sway's IPC socket: {}", error.what()));
  }
}

// sway shows no desktop or dock windows in its tree (bars and backgrounds are layer surfaces),
// so there is nothing to exclude.
ShareableContent WlrScreenCaptureService::shareableContent(bool, bool onScreenWindowsOnly) {
  ShareableContent content;
  for (const SwayWindow& sway : windows()) {
    if (onScreenWindowsOnly && !sway.visible) continue;
    DesktopWindow window;
    window.windowID = sway.id;
    window.frame = sway.frame;
    window.title = sway.title;
    window.isOnScreen = sway.visible;
    if (!sway.appId.empty() || sway.pid != 0) {
      window.owningApplication = RunningApplication{
          sway.appId, sway.appId.empty() ? processName(sway.pid) : sway.appId, sway.pid};
    }
    content.windows.push_back(std::move(window));
  }
  for (const Rect& output : outputs()) content.displays.push_back(DisplayInfo{output});
  return content;
}

std::vector<IconImage> WlrScreenCaptureService::windowIcons(std::uint32_t windowID) {
  const auto all = windows();
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const SwayWindow& window) { return window.id == windowID; });
  if (found == all.end()) return {};
  return applicationIcons(found->appId, IconSearchPaths::fromEnvironment());
}

std::unique_ptr<CaptureStream> WlrScreenCaptureService::makeStream(std::uint32_t windowId,
                                                                   const CaptureOptions& options,
                                                                   CaptureStreamOutput& output) {
  if (options.width == 0 || options.height == 0) {
    throw CaptureError(CaptureError::Code::failed,
                       fmt::format("Cannot capture window {} at size {}x{}", windowId,
                                   options.width, options.height));
  }
  return std::make_unique<WlrWindowStream>(windowId, options, output);
}

}  // namespace orvalith::wlr
