#pragma once

#include <cstdint>

#include "platform/event_poster.h"

namespace orvalith {

// One input event of the headset, aimed at the window of its stream. Made from the headset's
// records by whoever reads them; the fields a kind does not use mean nothing.
struct HeadsetInput {
  enum class Kind {
    pointerMove,
    buttonDown,
    buttonUp,
    scroll,
    // The key kinds come last.
    keyDown,
    keyUp,
    // A key record without a transition: posts nothing, though an unknown code is still logged.
    keyIgnored,
  };

  std::uint8_t streamId = 0;
  Kind kind = Kind::pointerMove;
  // Pointer kinds: where across the streamed window, 0 at its left (top) edge, 1 at its right
  // (bottom) edge.
  double x = 0;
  double y = 0;
  MouseButton button = MouseButton::left;  // button kinds
  std::uint8_t keyCode = 0;                // key kinds: a Windows virtual-key code
  ModifierFlags modifiers;                 // key kinds; only the bits of ModifierFlags::kAll count
  int scrollDelta = 0;                     // scroll: pixels, positive up

  bool isKey() const { return kind >= Kind::keyDown; }
  bool operator==(const HeadsetInput&) const = default;
};

}  // namespace orvalith
