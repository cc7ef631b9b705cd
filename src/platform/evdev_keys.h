#pragma once

#include <cstdint>
#include <span>

#include "platform/event_poster.h"

struct xkb_context;
struct xkb_keymap;

// Keys and buttons as Linux input codes, which the backends posting through a compositor speak.
namespace orvalith::evdev {

// BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
std::uint32_t buttonCode(MouseButton button);

// The key that a modifier flag stands for, and the XKB modifier that key sets.
struct ModifierKey {
  std::uint8_t flag = 0;
  int code = 0;                       // the left-hand key: KEY_LEFTSHIFT ...
  const char* xkbModifier = nullptr;  // XKB_MOD_NAME_SHIFT ...
};

// Shift, Control, Alt, Super.
std::span<const ModifierKey> modifierKeys();
// `flag` is one of ModifierFlags' single bits.
const ModifierKey& modifierKey(std::uint8_t flag);

// A US keyboard (pc105), for when the desktop names no layout: a new reference the caller
// unrefs; null when `context` is null or XKB's data is missing.
xkb_keymap* usKeymap(xkb_context* context);

// XKB numbers keys from 8 above the kernel's codes.
constexpr int kXkbKeycodeOffset = 8;

// The Linux input code of the key named `name` ("AD06", "LFSH") in `keymap`; 0 when it has none.
int keyCode(xkb_keymap* keymap, KeyName name);

}  // namespace orvalith::evdev
