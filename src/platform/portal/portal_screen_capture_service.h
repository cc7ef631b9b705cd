#pragma once

#include <memory>

#include "platform/screen_capture_service.h"

namespace orvalith::portal {

class PortalShares;

// Lists and captures the windows the user shared through the desktop portal.
class PortalScreenCaptureService final : public ScreenCaptureService {
 public:
  explicit PortalScreenCaptureService(std::shared_ptr<PortalShares> shares);

  DesktopContent desktopContent() override;
  std::vector<IconImage> windowIcons(std::uint32_t windowId) override;
  std::unique_ptr<CaptureStream> makeStream(std::uint32_t windowId, const CaptureOptions& options,
                                            CaptureStreamOutput& output) override;

 private:
  std::shared_ptr<PortalShares> shares_;
};

}  // namespace orvalith::portal
