#include "platform/portal/portal_event_poster.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/portal/portal_session.h"
#include "platform/portal/portal_shares.h"
#include "support/logger.h"

namespace orvalith::portal {
namespace {

// XKB keycodes are Linux input codes plus 8.
constexpr int kXkbOffset = 8;
// Desktops were seen to drop a release that follows its press too closely.
constexpr auto kButtonSpacing = std::chrono::milliseconds(50);

struct ModifierKey {
  std::uint8_t flag;
  int code;
};
constexpr ModifierKey kModifierKeys[] = {
    {ModifierFlags::kShift, KEY_LEFTSHIFT},
    {ModifierFlags::kControl, KEY_LEFTCTRL},
    {ModifierFlags::kOption, KEY_LEFTALT},
    {ModifierFlags::kCommand, KEY_LEFTMETA},
};

int buttonCode(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return BTN_LEFT;
    case MouseButton::right:
      return BTN_RIGHT;
    case MouseButton::middle:
      return BTN_MIDDLE;
  }
  return BTN_LEFT;
}

}  // namespace

PortalEventPoster::PortalEventPoster(std::shared_ptr<PortalShares> shares)
    : shares_(std::move(shares)), xkbContext_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  if (xkbContext_) {
    keymap_ = xkb_keymap_new_from_names(xkbContext_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  if (!keymap_) logger().warning("No XKB keymap: keys cannot be sent to shared windows");
}

PortalEventPoster::~PortalEventPoster() {
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkbContext_) xkb_context_unref(xkbContext_);
}

std::shared_ptr<PortalSession> PortalEventPoster::pointAt(ScreenPoint point) {
  const std::optional<SharedWindow> window = shares_->windowAt(point.x);
  if (!window || window->session->isClosed()) return nullptr;
  const double x = point.x - window->frame.x, y = point.y - window->frame.y;
  // The portal refuses positions outside the size the window had when it was shared, also
  // after it grew: input there is dropped (a button would land where the pointer was before).
  const SharedStream& shared = window->session->stream();
  if (shared.width > 0 && shared.height > 0 && (x > shared.width || y > shared.height)) {
    Sent& sent = sent_[window->session->handle()];
    if (!sent.warnedOutside) {
      logger().warning(
          "Window {} has grown past the {}x{} it had when shared; the desktop portal takes no "
          "input beyond that. Share it again to reach all of it",
          window->id, shared.width, shared.height);
      sent.warnedOutside = true;
    }
    return nullptr;
  }
  window->session->pointerMotion(x, y);
  pointed_ = window->session;
  return window->session;
}

void PortalEventPoster::moveMouse(ScreenPoint point) { pointAt(point); }

void PortalEventPoster::warpCursor(ScreenPoint point) { pointAt(point); }

void PortalEventPoster::buttonDown(MouseButton button, ScreenPoint point) {
  this->button(button, true, point);
}

void PortalEventPoster::buttonUp(MouseButton button, ScreenPoint point) {
  this->button(button, false, point);
}

void PortalEventPoster::button(MouseButton button, bool pressed, ScreenPoint point) {
  const std::shared_ptr<PortalSession> session = pointAt(point);
  if (!session) return;
  Sent& sent = sent_[session->handle()];
  const auto ready = sent.lastButton + kButtonSpacing;
  if (const auto now = std::chrono::steady_clock::now(); now < ready) {
    std::this_thread::sleep_for(ready - now);
  }
  session->pointerButton(buttonCode(button), pressed);
  sent.lastButton = std::chrono::steady_clock::now();
}

void PortalEventPoster::scroll(int clicks) {
  const std::shared_ptr<PortalSession> session = pointed_.lock();
  // Wheel clicks up are negative steps on Linux.
  if (session && !session->isClosed() && clicks != 0) session->scroll(-clicks);
}

int PortalEventPoster::keycodeOf(KeyName name) const {
  if (!keymap_) return 0;
  const xkb_keycode_t code = xkb_keymap_key_by_name(keymap_, std::string(name).c_str());
  return code > kXkbOffset ? static_cast<int>(code) - kXkbOffset : 0;
}

void PortalEventPoster::key(PortalSession& session, int code, bool pressed) {
  session.key(code, pressed);
  Sent& sent = sent_[session.handle()];
  if (pressed) {
    sent.heldKeys.insert(code);
  } else {
    sent.heldKeys.erase(code);
  }
}

void PortalEventPoster::postKey(const KeyEvent& event) {
  std::shared_ptr<PortalSession> session;
  if (const std::optional<SharedWindow> focused = shares_->focused()) session = focused->session;
  if (!session) session = pointed_.lock();
  if (!session || session->isClosed()) return;
  const int code = keycodeOf(event.key);
  if (code == 0) {
    logger().debug("No Linux input code for key {}", event.key);
    return;
  }
  Sent& sent = sent_[session->handle()];
  if (!sent.primed) {
    // Desktops were seen to drop the first key of a new session: a Shift tap goes first.
    session->key(KEY_LEFTSHIFT, true);
    session->key(KEY_LEFTSHIFT, false);
    sent.primed = true;
  }
  // The event's flags replace the modifiers held: press the missing ones, lift the unwanted
  // ones, and undo both after the key.
  std::vector<std::pair<int, bool>> undo;  // code, press again
  for (const ModifierKey& modifier : kModifierKeys) {
    if (modifier.code == code) continue;
    const bool held = sent.heldKeys.contains(modifier.code);
    const bool wanted = event.flags.has(modifier.flag);
    if (wanted && !held) {
      session->key(modifier.code, true);
      undo.emplace_back(modifier.code, false);
    } else if (!wanted && held) {
      session->key(modifier.code, false);
      undo.emplace_back(modifier.code, true);
    }
  }
  key(*session, code, event.isDown);
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) session->key(it->first, it->second);
}

}  // namespace orvalith::portal
