#pragma once

#include <functional>
#include <vector>

#include "platform/event_poster.h"

namespace orvalith {

// Records what the injector posts, in order.
class FakeEventPoster final : public EventPoster {
 public:
  struct Posted {
    enum class Kind { move, warp, buttonDown, buttonUp, scroll, key };
    Kind kind = Kind::move;
    ScreenPoint point;  // move, warp, buttonDown, buttonUp
    MouseButton button = MouseButton::left;
    int clicks = 0;  // scroll
    KeyEvent key;    // key

    static Posted at(Kind kind, ScreenPoint point, MouseButton button = MouseButton::left);
    static Posted wheel(int clicks);
    static Posted keyEvent(const KeyEvent& key);

    bool operator==(const Posted&) const = default;
  };

  // EventPoster
  void moveMouse(ScreenPoint point) override;
  void warpCursor(ScreenPoint point) override;
  void buttonDown(MouseButton button, ScreenPoint point) override;
  void buttonUp(MouseButton button, ScreenPoint point) override;
  void scroll(int clicks) override;
  void postKey(const KeyEvent& event) override;

  std::vector<Posted> posted;
  // Called after each record is added.
  std::function<void(const Posted&)> onPost;

 private:
  void record(Posted event);
};

}  // namespace orvalith
