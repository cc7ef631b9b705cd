#include "platform/x11/x11_accessibility_probe.h"

#include <fmt/format.h>
#include <xcb/xtest.h>

#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

std::optional<std::string> probeInputInjection(const std::string& displayName) {
  std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
  if (!connection) {
    return fmt::format("Input control needs an X11 session: cannot open display \"{}\"",
                       X11Connection::resolvedName(displayName));
  }
  if (!connection->hasExtension(&xcb_test_id)) {
    return "Input control needs an X11 session with the XTEST extension";
  }
  return std::nullopt;
}

}  // namespace orvalith::x11
