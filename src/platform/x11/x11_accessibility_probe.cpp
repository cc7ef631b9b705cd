#include "platform/x11/x11_accessibility_probe.h"

#include <xcb/xtest.h>

#include "media/screen_capture_service.h"
#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

std::optional<std::string> probeInputInjection(const std::string& displayName) {
  try {
    std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection->hasExtension(&xcb_test_id)) {
      return "Input control needs an X11 session with the XTEST extension";
    }
    return std::nullopt;
  } catch (const CaptureError& error) {
    return std::string("Input control needs an X11 session: ") + error.what();
  }
}

}  // namespace orvalith::x11
