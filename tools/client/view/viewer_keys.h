#pragma once

#include <cstdint>
#include <optional>

namespace orvalith {

// The Windows virtual-key code of the key at an SDL scancode's position on a US keyboard: what
// the host expects, whatever layout either side uses. None for keys the host does not know.
std::optional<std::uint8_t> virtualKeyFor(int scancode);

// An input record's modifier bits (1 Shift, 2 Control, 4 Alt, 8 Super) from SDL's key modifiers.
std::uint8_t modifierBits(unsigned keyModifiers);

}  // namespace orvalith
