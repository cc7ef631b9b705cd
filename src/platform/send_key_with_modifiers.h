#pragma once

#include <cstdint>
#include <functional>

#include "platform/event_poster.h"

namespace orvalith {

// Sends a key so that it sees exactly the modifiers `wanted` on a keyboard where `held` are down:
// presses the wanted ones not held and lifts the held ones not wanted (Shift, Control, Alt, Super
// in turn), sends the key, then undoes those steps in reverse order so the keyboard ends as it
// was. Modifiers in `untouched` (the key itself is one) are left as they are. `setModifier`
// presses (true) or lifts a modifier's key. Both callbacks run before this returns.
void sendKeyWithModifiers(ModifierFlags held, ModifierFlags wanted, ModifierFlags untouched,
                          const std::function<void(std::uint8_t flag, bool down)>& setModifier,
                          const std::function<void()>& sendKey);

}  // namespace orvalith
