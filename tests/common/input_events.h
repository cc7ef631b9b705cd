#pragma once

#include <cstdint>

#include "transport/packet_formats.h"

namespace orvalith::testing {

// Input records of stream 1, as a client sends them.
inline InputEvent mouse(std::uint8_t type, std::uint16_t x = 0, std::uint16_t y = 0,
                        std::uint8_t button = 0, std::int16_t scrollDelta = 0) {
  InputEvent event;
  event.streamId = 1;
  event.inputType = 1;
  event.eventType = type;
  event.x = x;
  event.y = y;
  event.button = button;
  event.scrollDelta = scrollDelta;
  return event;
}

// A pointer move of `stream` to (x, y): 0 to 65535 across the streamed window.
inline InputEvent pointerMove(std::uint8_t stream, std::uint16_t x, std::uint16_t y) {
  InputEvent event = mouse(1, x, y);
  event.streamId = stream;
  return event;
}

inline InputEvent key(std::uint8_t type, std::uint8_t code, std::uint8_t modifiers = 0) {
  InputEvent event;
  event.streamId = 1;
  event.inputType = 2;
  event.eventType = type;
  event.button = code;
  event.modifiers = modifiers;
  return event;
}

}  // namespace orvalith::testing
