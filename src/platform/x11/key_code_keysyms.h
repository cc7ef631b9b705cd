#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace orvalith::x11 {

// The X keysym of the key at the position a key-map key code names on a US layout (the
// unshifted symbol). None for codes the key map never produces.
std::optional<xcb_keysym_t> keysymForKeyCode(std::uint16_t keyCode);

}  // namespace orvalith::x11
