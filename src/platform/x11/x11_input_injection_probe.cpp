#include "platform/x11/x11_input_injection_probe.h"

#include <fmt/format.h>
#include <xcb/xtest.h>

#include <cstdlib>

#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

InputInjectionProbe::InputInjectionProbe(std::string displayName)
    : displayName_(std::move(displayName)) {}

InputInjectionProbe::~InputInjectionProbe() = default;

std::optional<std::string> InputInjectionProbe::operator()() {
  std::lock_guard lock(mutex_);
  if (connection_) {
    // A lost server shows only once the connection is used: one round trip asks. Whatever the
    // server sent this connection meanwhile (mapping changes) goes with it.
    xcb_connection_t* c = connection_->get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    if (connection_->hasError()) connection_.reset();
  }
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
