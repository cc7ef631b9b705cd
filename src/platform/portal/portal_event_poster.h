#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/event_poster.h"

struct xkb_context;
struct xkb_keymap;

namespace orvalith::portal {

class PortalSession;
class PortalShares;

// Posts input to shared windows through their remote-desktop sessions: the pointer to the
// window whose column the point lies in, keys to the window focused last (else the one pointed
// at last). Keys go by position, as Linux input codes. One thread at a time.
class PortalEventPoster final : public EventPoster {
 public:
  explicit PortalEventPoster(std::shared_ptr<PortalShares> shares);
  ~PortalEventPoster() override;
  PortalEventPoster(const PortalEventPoster&) = delete;
  PortalEventPoster& operator=(const PortalEventPoster&) = delete;

  void moveMouse(ScreenPoint point) override;
  void warpCursor(ScreenPoint point) override;
  void buttonDown(MouseButton button, ScreenPoint point) override;
  void buttonUp(MouseButton button, ScreenPoint point) override;
  void scroll(int clicks) override;
  void postKey(const KeyEvent& event) override;

 private:
  // What this poster has sent to one session.
  struct Sent {
    bool primed = false;                               // a first key went out
    std::set<int> heldKeys;                            // pressed and not released
    std::chrono::steady_clock::time_point lastButton;  // the last button transition
    bool warnedOutside = false;                        // of input beyond the shared size
  };

  // The session of the window under `point`, after moving its pointer there; none when no
  // window is there or the portal would refuse the place (`intoRange`: the nearest place it
  // takes instead).
  std::shared_ptr<PortalSession> pointAt(ScreenPoint point, bool intoRange);
  void sendButton(PortalSession& session, MouseButton button, bool pressed);
  void key(PortalSession& session, int code, bool pressed);
  Sent& sentTo(const PortalSession& session);

  std::shared_ptr<PortalShares> shares_;
  xkb_context* xkbContext_ = nullptr;
  xkb_keymap* keymap_ = nullptr;  // names key positions: a US keyboard by Linux input codes
  std::weak_ptr<PortalSession> pointed_;
  std::map<MouseButton, std::weak_ptr<PortalSession>> pressedIn_;  // buttons held, by session
  std::map<int, std::weak_ptr<PortalSession>> keyPressedIn_;       // keys held, by session
  std::map<std::string, Sent> sent_;                               // by session handle
};

}  // namespace orvalith::portal
