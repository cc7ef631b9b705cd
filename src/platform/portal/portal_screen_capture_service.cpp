#include "platform/portal/portal_screen_capture_service.h"

#include <fmt/format.h>

#include "platform/portal/pipewire_window_stream.h"
#include "platform/portal/portal_bus.h"
#include "platform/portal/portal_session.h"
#include "platform/portal/portal_shares.h"

namespace orvalith::portal {
namespace {

// The stream of a shared window, which ends when the window stops being shared.
class SharedWindowStream final : public CaptureStream {
 public:
  SharedWindowStream(std::shared_ptr<PortalShares> shares, const SharedWindow& window,
                     const CaptureOptions& options, CaptureStreamOutput& output)
      : shares_(std::move(shares)),
        stream_(window.id, window.session->stream().nodeId, connection(window), placement(window),
                options, output) {
    shares_->attach(window.id, &stream_);
  }
  ~SharedWindowStream() override {
    shares_->detach(&stream_);
    stream_.stopCapture();
  }

  void startCapture() override { stream_.startCapture(); }
  void stopCapture() override { stream_.stopCapture(); }
  void requestRefresh() override { stream_.requestRefresh(); }
  void setMinimumFrameInterval(double seconds) override {
    stream_.setMinimumFrameInterval(seconds);
  }

 private:
  static std::function<int()> connection(const SharedWindow& window) {
    return [session = window.session, id = window.id] {
      if (session->isClosed()) {
        throw CaptureError(CaptureError::Code::windowClosed,
                           fmt::format("Window {} is no longer shared", id));
      }
      try {
        return session->openPipeWireRemote();
      } catch (const PortalError& error) {
        throw CaptureError(CaptureError::Code::unavailable, error.what());
      }
    };
  }

  static PlaceWindow placement(const SharedWindow& window) {
    return [size = window.size, id = window.id, sharedWidth = window.session->stream().width](
               int width, int height) {
      size->width = width;
      size->height = height;
      // The first picture has the size the desktop gave at the share, in its own units.
      if (!size->scaleKnown.exchange(true) && sharedWidth > 0 && width > 0) {
        size->inputScale = static_cast<double>(sharedWidth) / width;
      }
      return PortalShares::place(id, width, height);
    };
  }

  std::shared_ptr<PortalShares> shares_;
  PipeWireWindowStream stream_;
};

}  // namespace

PortalScreenCaptureService::PortalScreenCaptureService(std::shared_ptr<PortalShares> shares)
    : shares_(std::move(shares)) {}

DesktopContent PortalScreenCaptureService::desktopContent() {
  DesktopContent content;
  for (const SharedWindow& shared : shares_->windows()) {
    DesktopWindow window;
    window.windowId = shared.id;
    window.frame = shared.frame;
    window.title = shared.title;
    window.isOnScreen = true;
    // The portal names no application; the title stands for it.
    window.application = WindowApplication{"", shared.title, 0};
    content.windows.push_back(std::move(window));
  }
  return content;
}

std::vector<IconImage> PortalScreenCaptureService::windowIcons(std::uint32_t) { return {}; }

std::unique_ptr<CaptureStream> PortalScreenCaptureService::makeStream(std::uint32_t windowId,
                                                                      const CaptureOptions& options,
                                                                      CaptureStreamOutput& output) {
  const std::optional<SharedWindow> window = shares_->window(windowId);
  if (!window) {
    throw CaptureError(
        CaptureError::Code::windowNotFound,
        fmt::format("Window {} is not shared (share it on the desktop first)", windowId));
  }
  return std::make_unique<SharedWindowStream>(shares_, *window, options, output);
}

}  // namespace orvalith::portal
