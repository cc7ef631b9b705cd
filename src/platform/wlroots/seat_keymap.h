#pragma once

#include <string>

namespace orvalith::wlr {

class WaylandDisplay;

// The XKB keymap (text) the compositor's seat hands its clients now: that of the keyboard last
// used, with the layout the desktop gave it. Empty when the seat has no keyboard.
std::string seatKeymap(WaylandDisplay& display);

}  // namespace orvalith::wlr
