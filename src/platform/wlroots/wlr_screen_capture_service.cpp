#include "platform/wlroots/wlr_screen_capture_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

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

nlohmann::json WlrScreenCaptureService::query(SwayIpc::MessageType type) {
  std::lock_guard lock(mutex_);
  try {
    return ipc().request(type);
  } catch (const SwayIpcError& error) {
    ipc_.reset();
    throw CaptureError(CaptureError::Code::unavailable,
                       fmt::format("Lost sway's IPC socket: {}", error.what()));
  }
}

// sway shows no desktop or dock windows in its tree (bars and backgrounds are layer surfaces).
DesktopContent WlrScreenCaptureService::desktopContent() {
  DesktopContent content;
  std::unordered_map<std::uint32_t, std::string> appIds;
  for (const SwayWindow& sway : swayWindows(query(SwayIpc::MessageType::getTree))) {
    appIds.emplace(sway.id, sway.appId);
    DesktopWindow window;
    window.windowId = sway.id;
    window.frame = sway.frame;
    window.title = sway.title;
    window.isOnScreen = sway.visible;
    if (!sway.appId.empty() || sway.pid != 0) {
      window.application = WindowApplication{
          sway.appId, sway.appId.empty() ? processName(sway.pid) : sway.appId, sway.pid};
    }
    content.windows.push_back(std::move(window));
  }
  for (const Rect& output : swayOutputs(query(SwayIpc::MessageType::getOutputs))) {
    content.displays.push_back(DisplayInfo{output});
  }
  std::lock_guard lock(mutex_);
  appIds_ = std::move(appIds);
  return content;
}

// Icons are asked for window by window after each listing: the app id comes from that listing,
// and each application's desktop entry is searched for once.
std::vector<IconImage> WlrScreenCaptureService::windowIcons(std::uint32_t windowId) {
  std::optional<std::string> appId;
  {
    std::lock_guard lock(mutex_);
    if (const auto known = appIds_.find(windowId); known != appIds_.end()) appId = known->second;
  }
  if (!appId) {
    const std::optional<SwayWindow> window =
        findSwayWindow(query(SwayIpc::MessageType::getTree), windowId);
    if (!window) return {};
    appId = window->appId;
  }
  {
    std::lock_guard lock(mutex_);
    if (const auto cached = icons_.find(*appId); cached != icons_.end()) return cached->second;
  }
  // Read without the lock, which the listing and the streams' queries take.
  std::vector<IconImage> icons = applicationIcons(*appId, IconSearchPaths::fromEnvironment());
  std::lock_guard lock(mutex_);
  // Applications come and go over a long session; the cache is not let grow without bound.
  if (icons_.size() >= kMaxCachedIcons) icons_.clear();
  icons_[*appId] = icons;
  return icons;
}

std::unique_ptr<CaptureStream> WlrScreenCaptureService::makeStream(std::uint32_t windowId,
                                                                   const CaptureOptions& options,
                                                                   CaptureStreamOutput& output) {
  requireCaptureSize(windowId, options);
  return std::make_unique<WlrWindowStream>(windowId, options, output);
}

}  // namespace orvalith::wlr
