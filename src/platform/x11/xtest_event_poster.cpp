#include "platform/x11/xtest_event_poster.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <vector>

#include "platform/send_key_with_modifiers.h"
#include "support/logger.h"

namespace orvalith::x11 {
namespace {

constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;

std::uint8_t buttonNumber(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return 1;
    case MouseButton::middle:
      return 2;
    case MouseButton::right:
      return 3;
  }
  return 1;
}

std::int16_t toPixel(double coordinate) {
  return static_cast<std::int16_t>(std::clamp(std::lround(coordinate), -32768L, 32767L));
}

// What a modifier flag stands for: the key to press when the flag is wanted, and through the
// modifier row that key sits in, what the target sees in its event state.
struct ModifierKey {
  std::uint8_t flag;
  KeyName key;
  int fallbackRow;
};
constexpr ModifierKey kModifierKeys[] = {
    {ModifierFlags::kShift, "LFSH", 0},
    {ModifierFlags::kControl, "LCTL", 2},
    {ModifierFlags::kAlt, "LALT", 3},    // Mod1
    {ModifierFlags::kSuper, "LWIN", 6},  // Mod4
};

}  // namespace

std::unique_ptr<XTestEventPoster> XTestEventPoster::create(const std::string& displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) {
    logger().error("Input injection unavailable: cannot open X display '{}'", displayName);
    return nullptr;
  }
  if (!connection->hasExtension(&xcb_test_id)) {
    logger().error("Input injection unavailable: the X server has no XTEST extension");
    return nullptr;
  }
  return std::make_unique<XTestEventPoster>(std::move(connection), displayName);
}

XTestEventPoster::XTestEventPoster(std::unique_ptr<X11Connection> connection,
                                   std::string displayName)
    : connection_("Input injection", std::move(displayName), std::move(connection),
                  [](X11Connection& candidate) { return candidate.hasExtension(&xcb_test_id); }) {}

X11Connection* XTestEventPoster::connection() {
  bool renewed = false;
  X11Connection* connection = connection_.get(renewed);
  if (connection && (renewed || !keyboardWatched_)) {
    keyboardWatched_ = true;
    keyboardEvent_ = XkbKeyNames::watch(connection->get());
    if (!keyboardEvent_) {
      logger().error(
          "The X server has no XKB keyboard extension: keys cannot be found by position");
    }
    keyNames_.reset();
    mappingsStale_ = true;
  }
  return connection;
}

void XTestEventPoster::fakeInput(X11Connection& connection, std::uint8_t type, std::uint8_t detail,
                                 std::int16_t x, std::int16_t y) {
  xcb_test_fake_input(connection.get(), type, detail, XCB_CURRENT_TIME, connection.root(), x, y,
                      XCB_NONE);
}

void XTestEventPoster::fakeMotion(X11Connection& connection, ScreenPoint point) {
  // Detail 0: absolute coordinates on the root window.
  fakeInput(connection, XCB_MOTION_NOTIFY, 0, toPixel(point.x), toPixel(point.y));
}

void XTestEventPoster::moveMouse(ScreenPoint point) {
  X11Connection* c = connection();
  if (!c) return;
  fakeMotion(*c, point);
  xcb_flush(c->get());
}

void XTestEventPoster::warpCursor(ScreenPoint point) {
  X11Connection* c = connection();
  if (!c) return;
  xcb_warp_pointer(c->get(), XCB_NONE, c->root(), 0, 0, 0, 0, toPixel(point.x), toPixel(point.y));
  xcb_flush(c->get());
}

// XTEST button events happen where the pointer is; moving it there first puts the press or
// release at the point.
void XTestEventPoster::buttonDown(MouseButton button, ScreenPoint point) {
  X11Connection* c = connection();
  if (!c) return;
  fakeMotion(*c, point);
  fakeInput(*c, XCB_BUTTON_PRESS, buttonNumber(button));
  xcb_flush(c->get());
}

void XTestEventPoster::buttonUp(MouseButton button, ScreenPoint point) {
  X11Connection* c = connection();
  if (!c) return;
  fakeMotion(*c, point);
  fakeInput(*c, XCB_BUTTON_RELEASE, buttonNumber(button));
  xcb_flush(c->get());
}

void XTestEventPoster::scroll(int clicks) {
  X11Connection* c = connection();
  if (!c) return;
  const std::uint8_t wheel = clicks > 0 ? kWheelUp : kWheelDown;
  for (int i = 0; i < std::abs(clicks); ++i) {
    fakeInput(*c, XCB_BUTTON_PRESS, wheel);
    fakeInput(*c, XCB_BUTTON_RELEASE, wheel);
  }
  xcb_flush(c->get());
}

void XTestEventPoster::updateMappings(X11Connection& source) {
  xcb_connection_t* connection = source.get();
  // This connection's only events tell of keyboard changes.
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY || type == keyboardEvent_) mappingsStale_ = true;
  }
  if (!mappingsStale_ || !keyboardEvent_) return;

  const auto modifierCookie = xcb_get_modifier_mapping(connection);
  std::optional<XkbKeyNames> names = XkbKeyNames::read(connection);
  Reply<xcb_get_modifier_mapping_reply_t> modifiers(
      xcb_get_modifier_mapping_reply(connection, modifierCookie, nullptr));
  if (!names || !modifiers) {
    if (!source.hasError()) {
      logger().error("Cannot read the X server's keyboard; keys are dropped");
    }
    return;
  }
  keyNames_ = std::move(*names);

  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int perRow = modifiers->keycodes_per_modifier;
  for (int row = 0; row < 8; ++row) {
    modifierRows_[row].clear();
    for (int i = 0; i < perRow; ++i) {
      if (const xcb_keycode_t keycode = keycodes[row * perRow + i]; keycode != 0) {
        modifierRows_[row].push_back(keycode);
      }
    }
  }
  mappingsStale_ = false;
}

int XTestEventPoster::modifierRowOf(xcb_keycode_t keycode) const {
  for (int row = 0; row < 8; ++row) {
    const auto& keycodes = modifierRows_[row];
    if (std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end()) return row;
  }
  return -1;
}

void XTestEventPoster::postKey(const KeyEvent& event) {
  X11Connection* c = connection();
  if (!c) return;
  updateMappings(*c);
  const xcb_keycode_t keycode = keyNames_ ? keyNames_->keycodeOf(event.key) : 0;
  if (keycode == 0) {
    logger().debug("The keyboard has no key {}", event.key);
    return;
  }

  xcb_connection_t* connection = c->get();
  Reply<xcb_query_keymap_reply_t> keymap(
      xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
  const auto isDown = [&](xcb_keycode_t code) {
    return keymap && (keymap->keys[code / 8] & (1u << (code % 8))) != 0;
  };

  // The event's flags replace whatever modifiers are held. A modifier is held when any key of its
  // row is down; lifting it lets go of all of those, pressing it again restores them.
  struct RowKeys {
    xcb_keycode_t key = 0;  // pressed when the modifier is wanted; 0 when the keyboard has none
    std::vector<xcb_keycode_t> held;
  };
  std::map<std::uint8_t, RowKeys> rows;  // by flag
  ModifierFlags held, itself;
  const int ownRow = modifierRowOf(keycode);
  for (const ModifierKey& modifier : kModifierKeys) {
    RowKeys& keys = rows[modifier.flag];
    keys.key = keyNames_->keycodeOf(modifier.key);
    int row = keys.key != 0 ? modifierRowOf(keys.key) : -1;
    if (row < 0) row = modifier.fallbackRow;
    if (row == ownRow) itself.bits |= modifier.flag;
    std::copy_if(modifierRows_[row].begin(), modifierRows_[row].end(),
                 std::back_inserter(keys.held), isDown);
    if (!keys.held.empty()) held.bits |= modifier.flag;
  }
  const auto setModifier = [&](std::uint8_t flag, bool down) {
    const RowKeys& keys = rows.at(flag);
    const std::uint8_t type = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    if (keys.held.empty()) {
      if (keys.key != 0) fakeInput(*c, type, keys.key);
    } else if (down) {
      std::for_each(keys.held.rbegin(), keys.held.rend(),
                    [&](xcb_keycode_t code) { fakeInput(*c, type, code); });
    } else {
      for (const xcb_keycode_t code : keys.held) fakeInput(*c, type, code);
    }
  };
  sendKeyWithModifiers(held, event.flags, itself, setModifier, [&] {
    fakeInput(*c, event.isDown ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
  });
  xcb_flush(connection);
}

}  // namespace orvalith::x11
