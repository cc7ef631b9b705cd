#pragma once

#include <cstdint>
#include <string_view>

namespace orvalith {

// A position in global screen points, origin at the top left of the root window. Not rounded:
// the backend decides how a fraction of a point lands on its pixel grid.
struct ScreenPoint {
  double x = 0;
  double y = 0;

  bool operator==(const ScreenPoint&) const = default;
};

enum class MouseButton { left, right, middle };

// The modifier bits of a keyboard input record; other bits carry no meaning.
struct ModifierFlags {
  static constexpr std::uint8_t kShift = 1;
  static constexpr std::uint8_t kControl = 2;
  static constexpr std::uint8_t kAlt = 4;
  static constexpr std::uint8_t kSuper = 8;
  static constexpr std::uint8_t kAll = kShift | kControl | kAlt | kSuper;

  std::uint8_t bits = 0;

  bool has(std::uint8_t flag) const { return (bits & flag) != 0; }
  bool operator==(const ModifierFlags&) const = default;
};

// A physical key of a US keyboard by its XKB key name: "AD06" is where the US layout has Y, "AC10"
// its semicolon, "LFSH" the left Shift. Names a position, not a character.
using KeyName = std::string_view;

// One synthetic key transition; `flags` are exactly the modifiers the target shall see.
struct KeyEvent {
  KeyName key;
  bool isDown = true;
  ModifierFlags flags;

  bool operator==(const KeyEvent&) const = default;
};

// Posts synthetic pointer and keyboard events to the desktop as if they came from the user's
// devices. Called on one thread at a time (the input thread). Events the platform cannot express
// are dropped silently.
class EventPoster {
 public:
  virtual ~EventPoster() = default;

  // A plain pointer motion to `point`.
  virtual void moveMouse(ScreenPoint point) = 0;
  // Puts the cursor at `point`.
  virtual void warpCursor(ScreenPoint point) = 0;
  // A button transition at `point`.
  virtual void buttonDown(MouseButton button, ScreenPoint point) = 0;
  virtual void buttonUp(MouseButton button, ScreenPoint point) = 0;
  // Wheel clicks at the cursor: positive scrolls up (content moves down), negative down.
  virtual void scroll(int clicks) = 0;
  virtual void postKey(const KeyEvent& event) = 0;
};

}  // namespace orvalith
