/*
 * Opening and extension checks for capture that turn a failure into a CaptureError with a message
 * for the user.
 */
#include "platform/x11/x11_capture_connection.h"

#include <fmt/format.h>

#include "platform/screen_capture_service.h"

namespace orvalith::x11 {

std::unique_ptr<X11Connection> openCaptureConnection(const std::string& displayName) {
  std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
  if (!connection) {
    // resolvedName shows $DISPLAY when the name is empty, so the message names the display xcb
    // actually tried.
    throw CaptureError(
        CaptureError::Code::unavailable,
        fmt::format("Screen capture needs an X11 session: cannot open display \"{}\"",
                    X11Connection::resolvedName(displayName)));
  }
  return connection;
}

void requireExtension(X11Connection& connection, xcb_extension_t* extension, const char* name) {
  if (!connection.hasExtension(extension)) {
    throw CaptureError(
        CaptureError::Code::missingExtension,
        fmt::format("Screen capture needs an X11 session with the {} extension", name));
  }
}

}  // namespace orvalith::x11
