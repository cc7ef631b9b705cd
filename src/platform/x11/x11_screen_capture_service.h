#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/screen_capture_service.h"
#include "platform/x11/x11_connection.h"

namespace orvalith {

// The capture service of an X11 desktop: windows from the window manager's EWMH client list
// (mapped top-level windows without one), displays from RandR monitors, window streams through
// Composite, Damage and MIT-SHM. Queries share one connection, opened on first use and again
// after it broke; every stream has its own connection and thread.
class X11ScreenCaptureService : public ScreenCaptureService {
 public:
  // `displayName` empty: $DISPLAY. Never fails; a missing display shows in the queries' errors.
  static std::shared_ptr<X11ScreenCaptureService> create(std::string displayName = {});

  X11ScreenCaptureService(const X11ScreenCaptureService&) = delete;
  X11ScreenCaptureService& operator=(const X11ScreenCaptureService&) = delete;

  // ScreenCaptureService
  DesktopContent desktopContent() override;
  std::vector<IconImage> windowIcons(std::uint32_t windowId) override;
  std::unique_ptr<CaptureStream> makeStream(std::uint32_t windowId, const CaptureOptions& options,
                                            CaptureStreamOutput& output) override;

 private:
  explicit X11ScreenCaptureService(std::string displayName)
      : displayName_(std::move(displayName)) {}
  // Call with mutex_ held. Throws CaptureError.
  x11::X11Connection& connection();

  const std::string displayName_;
  std::mutex mutex_;
  std::unique_ptr<x11::X11Connection> connection_;
};

}  // namespace orvalith
