#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

// Opens a connection for capture, which reports a missing display as a CaptureError
// (unavailable) naming the display, where input settles for a null connection.
std::unique_ptr<X11Connection> openCaptureConnection(const std::string& displayName);

// Throws CaptureError (missingExtension) naming `name` when the server lacks `extension`.
void requireExtension(X11Connection& connection, xcb_extension_t* extension, const char* name);

}  // namespace orvalith::x11
