#include "platform/portal/portal_event_poster.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "platform/evdev_keys.h"
#include "platform/portal/portal_session.h"
#include "platform/portal/portal_shares.h"
#include "platform/send_key_with_modifiers.h"
#include "support/logger.h"

namespace orvalith::portal {
namespace {

// Desktops were seen to drop a release that follows its press too closely.
constexpr auto kButtonSpacing = std::chrono::milliseconds(50);

}  // namespace

PortalEventPoster::PortalEventPoster(std::shared_ptr<PortalShares> shares)
    : shares_(std::move(shares)),
      xkbContext_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
      keymap_(evdev::usKeymap(xkbContext_)) {
  if (!keymap_) logger().warning("No XKB keymap: keys cannot be sent to shared windows");
}

PortalEventPoster::~PortalEventPoster() {
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkbContext_) xkb_context_unref(xkbContext_);
}

PortalEventPoster::Sent& PortalEventPoster::sentTo(const PortalSession& session) {
  if (const auto found = sent_.find(session.handle()); found != sent_.end()) return found->second;
  // A new session: what was sent to sessions that are gone is forgotten.
  const std::vector<SharedWindow> windows = shares_->windows();
  std::erase_if(sent_, [&](const auto& entry) {
    return std::none_of(windows.begin(), windows.end(), [&](const SharedWindow& window) {
      return window.session->handle() == entry.first;
    });
  });
  return sent_[session.handle()];
}

std::shared_ptr<PortalSession> PortalEventPoster::pointAt(ScreenPoint point, bool intoRange) {
  const std::optional<SharedWindow> window = shares_->windowAt(point.x);
  if (!window || window->session->isClosed()) return nullptr;
  const double scale = window->size->inputScale;
  double x = (point.x - window->frame.x) * scale, y = (point.y - window->frame.y) * scale;
  // The portal refuses positions outside the size the window had when it was shared, also
  // after it grew. A press or a move there is dropped (a button would land where the pointer
  // was before); a release goes to the nearest place the portal takes, so nothing stays held.
  const SharedStream& shared = window->session->stream();
  if (shared.width > 0 && shared.height > 0 &&
      (x < 0 || y < 0 || x >= shared.width || y >= shared.height)) {
    if (intoRange) {
      x = std::clamp(x, 0.0, shared.width - 1.0);
      y = std::clamp(y, 0.0, shared.height - 1.0);
    } else {
      Sent& sent = sentTo(*window->session);
      if (!sent.warnedOutside) {
        logger().warning(
            "Window {} has grown past the {}x{} it had when shared; the desktop portal takes no "
            "input beyond that. Share it again to reach all of it",
            window->id, shared.width, shared.height);
        sent.warnedOutside = true;
      }
      return nullptr;
    }
  }
  window->session->pointerMotion(x, y);
  pointed_ = window->session;
  return window->session;
}

void PortalEventPoster::moveMouse(ScreenPoint point) { pointAt(point, false); }

void PortalEventPoster::warpCursor(ScreenPoint point) { pointAt(point, false); }

void PortalEventPoster::buttonDown(MouseButton button, ScreenPoint point) {
  const std::shared_ptr<PortalSession> session = pointAt(point, false);
  if (!session) return;
  sendButton(*session, button, true);
  pressedIn_[button] = session;
}

void PortalEventPoster::buttonUp(MouseButton button, ScreenPoint point) {
  // The release goes where the press went, wherever the pointer is now; none when the press
  // was dropped.
  const auto pressed = pressedIn_.find(button);
  if (pressed == pressedIn_.end()) return;
  const std::shared_ptr<PortalSession> session = pressed->second.lock();
  pressedIn_.erase(pressed);
  if (!session || session->isClosed()) return;
  const std::optional<SharedWindow> under = shares_->windowAt(point.x);
  if (under && under->session == session) pointAt(point, true);
  sendButton(*session, button, false);
}

void PortalEventPoster::sendButton(PortalSession& session, MouseButton button, bool pressed) {
  Sent& sent = sentTo(session);
  const auto ready = sent.lastButton + kButtonSpacing;
  if (const auto now = std::chrono::steady_clock::now(); now < ready) {
    std::this_thread::sleep_for(ready - now);
  }
  session.pointerButton(static_cast<int>(evdev::buttonCode(button)), pressed);
  sent.lastButton = std::chrono::steady_clock::now();
}

void PortalEventPoster::scroll(int clicks) {
  const std::shared_ptr<PortalSession> session = pointed_.lock();
  // Wheel clicks up are negative steps on Linux.
  if (session && !session->isClosed() && clicks != 0) session->scroll(-clicks);
}

void PortalEventPoster::key(PortalSession& session, int code, bool pressed) {
  session.key(code, pressed);
  Sent& sent = sentTo(session);
  if (pressed) {
    sent.heldKeys.insert(code);
  } else {
    sent.heldKeys.erase(code);
  }
}

void PortalEventPoster::postKey(const KeyEvent& event) {
  const int code = evdev::keyCode(keymap_, event.key);
  if (code == 0) {
    logger().debug("No Linux input code for key {}", event.key);
    return;
  }
  std::shared_ptr<PortalSession> session;
  // A release goes where its press went, though the focus may have moved since.
  if (const auto held = keyPressedIn_.find(code); held != keyPressedIn_.end() && !event.isDown) {
    session = held->second.lock();
    keyPressedIn_.erase(held);
  }
  if (!session) {
    if (const std::optional<SharedWindow> focused = shares_->focused()) session = focused->session;
  }
  if (!session) session = pointed_.lock();
  if (!session || session->isClosed()) return;
  if (event.isDown) keyPressedIn_[code] = session;
  Sent& sent = sentTo(*session);
  if (!sent.primed) {
    // Desktops were seen to drop the first key of a new session: a Shift tap goes first.
    session->key(KEY_LEFTSHIFT, true);
    session->key(KEY_LEFTSHIFT, false);
    sent.primed = true;
  }
  // The event's flags replace the modifiers held.
  ModifierFlags held, itself;
  for (const evdev::ModifierKey& modifier : evdev::modifierKeys()) {
    if (sent.heldKeys.contains(modifier.code)) held.bits |= modifier.flag;
    if (modifier.code == code) itself.bits |= modifier.flag;
  }
  sendKeyWithModifiers(
      held, event.flags, itself,
      [&](std::uint8_t flag, bool down) { session->key(evdev::modifierKey(flag).code, down); },
      [&] { key(*session, code, event.isDown); });
}

}  // namespace orvalith::portal
