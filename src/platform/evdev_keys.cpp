/*
 * Maps mouse buttons and modifier flags to Linux input codes, and turns XKB key names into kernel
 * key codes through a keymap. The modifier table pairs each ModifierFlags bit with its left-hand
 * key and the XKB modifier that key sets.
 */
#include "platform/evdev_keys.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <string>

namespace orvalith::evdev {
namespace {

constexpr ModifierKey kModifierKeys[] = {
    {ModifierFlags::kShift, KEY_LEFTSHIFT, XKB_MOD_NAME_SHIFT},
    {ModifierFlags::kControl, KEY_LEFTCTRL, XKB_MOD_NAME_CTRL},
    {ModifierFlags::kAlt, KEY_LEFTALT, XKB_MOD_NAME_ALT},
    {ModifierFlags::kSuper, KEY_LEFTMETA, XKB_MOD_NAME_LOGO},
};

}  // namespace

std::uint32_t buttonCode(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return BTN_LEFT;
    case MouseButton::right:
      return BTN_RIGHT;
    case MouseButton::middle:
      return BTN_MIDDLE;
  }
  // Reached only for a value outside the enumeration.
  return BTN_LEFT;
}

std::span<const ModifierKey> modifierKeys() { return kModifierKeys; }

const ModifierKey& modifierKey(std::uint8_t flag) {
  // `flag` must be exactly one entry's bit. A combined mask such as kShift | kControl (3) matches
  // no entry.
  return *std::find_if(std::begin(kModifierKeys), std::end(kModifierKeys),
                       [&](const ModifierKey& key) { return key.flag == flag; });
}

xkb_keymap* usKeymap(xkb_context* context) {
  if (!context) return nullptr;
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

int keyCode(xkb_keymap* keymap, KeyName name) {
  if (!keymap) return 0;
  const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, std::string(name).c_str());
  // XKB codes at or below the offset have no kernel code and give 0. With the evdev rules, LFSH is
  // XKB code 50, which gives 42, KEY_LEFTSHIFT.
  return code != XKB_KEYCODE_INVALID && code > kXkbKeycodeOffset
             ? static_cast<int>(code) - kXkbKeycodeOffset
             : 0;
}

}  // namespace orvalith::evdev
