#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/screen_capture_service.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/sway_tree.h"

namespace orvalith::wlr {

// The capture service of a sway desktop: windows and outputs from sway's IPC, icons from the
// applications' desktop entries, window streams through screencopy. Queries share one IPC
// connection, opened on first use and again after it broke; every stream has its own
// connections and thread.
class WlrScreenCaptureService final : public ScreenCaptureService {
 public:
  WlrScreenCaptureService();
  ~WlrScreenCaptureService() override;

  // ScreenCaptureService
  DesktopContent desktopContent() override;
  std::vector<IconImage> windowIcons(std::uint32_t windowId) override;
  std::unique_ptr<CaptureStream> makeStream(std::uint32_t windowId, const CaptureOptions& options,
                                            CaptureStreamOutput& output) override;

 private:
  static constexpr std::size_t kMaxCachedIcons = 256;

  // A request on the shared connection. Throws CaptureError.
  nlohmann::json query(SwayIpc::MessageType type);
  // Call with mutex_ held. Throws CaptureError.
  SwayIpc& ipc();

  std::mutex mutex_;
  std::unique_ptr<SwayIpc> ipc_;
  std::unordered_map<std::uint32_t, std::string> appIds_;          // of the last listing, by window
  std::unordered_map<std::string, std::vector<IconImage>> icons_;  // by app id
};

}  // namespace orvalith::wlr
