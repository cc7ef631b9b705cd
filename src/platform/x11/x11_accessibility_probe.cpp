/*
 * Checks under a lock that a connection to the display can be opened and offers XTEST, keeping the
 * connection between calls and answering with a message for the user or with none.
 */
#include "platform/x11/x11_accessibility_probe.h"

#include <fmt/format.h>
#include <xcb/xtest.h>

#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

InputInjectionProbe::InputInjectionProbe(std::string displayName)
    : displayName_(std::move(displayName)) {}

InputInjectionProbe::~InputInjectionProbe() = default;

std::optional<std::string> InputInjectionProbe::operator()() {
  std::lock_guard lock(mutex_);
  // A connection in error is dropped, so this call opens a fresh one.
  if (connection_ && connection_->hasError()) connection_.reset();
  if (!connection_) connection_ = X11Connection::open(displayName_);
  if (!connection_) {
    return fmt::format("Input control needs an X11 session: cannot open display \"{}\"",
                       X11Connection::resolvedName(displayName_));
  }
  if (!connection_->hasExtension(&xcb_test_id)) {
    return "Input control needs an X11 session with the XTEST extension";
  }
  return std::nullopt;
}

}  // namespace orvalith::x11
