/*
 * Turns the headset's input events into posted pointer, button, scroll and key events aimed at a
 * streamed window. `processInput` sends the key kinds to the keyboard path and the other kinds to
 * the pointer path, which maps the event's 0-to-1 position onto the target's frame on screen. Both
 * paths record, per stream, which buttons and keys are down, plus the last pointer position.
 * `releaseHeld` uses that record to post the matching releases when a stream ends. Scroll pixels
 * build up per stream and go out only as whole wheel clicks.
 */
#include "input/input_injector.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "input/key_code_map.h"
#include "support/logger.h"

namespace orvalith {
namespace {

using Kind = HeadsetInput::Kind;

// Example: x = 0.5 on a frame at x = 100 with width 800 gives 0.5 × 800 + 100 = 500.
ScreenPoint mapToFrame(const HeadsetInput& event, const Rect& frame) {
  return {event.x * frame.width + frame.x, event.y * frame.height + frame.y};
}

const char* nameOf(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return "left";
    case MouseButton::right:
      return "right";
    case MouseButton::middle:
      return "middle";
  }
  // Reached only for a value outside the three listed enumerators.
  return "left";
}

// The flag a modifier key stands for in the headset's records; 0 for any other key.
std::uint8_t modifierOf(KeyName key) {
  // The left and right variants of a key map to the same flag.
  static constexpr std::pair<KeyName, std::uint8_t> kModifierKeys[] = {
      {"LFSH", ModifierFlags::kShift},   {"RTSH", ModifierFlags::kShift},
      {"LCTL", ModifierFlags::kControl}, {"RCTL", ModifierFlags::kControl},
      {"LALT", ModifierFlags::kAlt},     {"RALT", ModifierFlags::kAlt},
      {"LWIN", ModifierFlags::kSuper},
  };
  for (const auto& [name, flag] : kModifierKeys) {
    if (name == key) return flag;
  }
  return 0;
}

template <typename T>
void addOnce(std::vector<T>& items, const T& item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
}

}  // namespace

InputInjector::InputInjector(std::shared_ptr<EventPoster> poster,
                             std::shared_ptr<FocusManager> focusManager)
    : poster_(std::move(poster)), focusManager_(std::move(focusManager)) {}

void InputInjector::processInput(const HeadsetInput& event, const InputTarget& target) {
  if (event.isKey()) {
    handleKeyboardEvent(event);
  } else {
    handleMouseEvent(event, target);
  }
}

// Every pointer kind goes through the same mapping and updates `pointer_`, which `releaseHeld`
// later posts its button releases at.
void InputInjector::handleMouseEvent(const HeadsetInput& event, const InputTarget& target) {
  const ScreenPoint point = mapToFrame(event, target.frame);
  pointer_ = point;  // every kind of pointer event puts the pointer there

  switch (event.kind) {
    case Kind::pointerMove:
      poster_->moveMouse(point);
      break;
    case Kind::buttonDown:
      // The click is still posted when focusing fails; only the warning differs.
      if (!focusManager_->focusWindowBeforeClick(target)) {
        logger().warning("Cannot focus window 0x{:x} for a click: it is gone", target.windowId);
      }
      // The cursor is warped to the point before the press, so the press happens where the pointer
      // is.
      poster_->warpCursor(point);
      poster_->buttonDown(event.button, point);
      pressed(event.streamId, event.button);
      break;
    case Kind::buttonUp:
      poster_->buttonUp(event.button, point);
      released(event.button);
      break;
    case Kind::scroll: {
      poster_->warpCursor(point);
      // Example: with a remainder of 0, a delta of −1.5 × kPixelsPerWheelClick gives −1 click and
      // leaves −0.5 × kPixelsPerWheelClick for the next scroll of that stream.
      int& pixels = scrollRemainder_[event.streamId];
      pixels += event.scrollDelta;
      // Truncation toward zero keeps the sign of what is carried over.
      const int clicks = pixels / kPixelsPerWheelClick;
      pixels -= clicks * kPixelsPerWheelClick;
      if (clicks != 0) poster_->scroll(clicks);
      break;
    }
    default:
      break;  // the key kinds go to the keyboard handling
  }
}

void InputInjector::handleKeyboardEvent(const HeadsetInput& event) {
  const auto key = KeyCodeMap::lookup(event.keyCode);
  // The lookup comes before the kind check, so an unknown code is logged even for keyIgnored.
  if (!key) {
    logger().debug("Unmapped Windows VK code: 0x{:x}", event.keyCode);
    return;
  }
  if (event.kind == Kind::keyIgnored) return;

  // The modifier flags are applied after construction, keeping only the bits in kAll.
  KeyEvent keyEvent{*key, event.kind == Kind::keyDown, {}};
  applyModifiers(keyEvent, event.modifiers);
  poster_->postKey(keyEvent);
  if (keyEvent.isDown) {
    pressed(event.streamId, *key);
  } else {
    released(*key);
  }
}

void InputInjector::applyModifiers(KeyEvent& event, ModifierFlags modifiers) {
  event.flags = ModifierFlags{static_cast<std::uint8_t>(modifiers.bits & ModifierFlags::kAll)};
}

void InputInjector::pressed(std::uint8_t streamId, MouseButton button) {
  // Each button is recorded once per stream, however often it is pressed.
  addOnce(held_[streamId].buttons, button);
}

void InputInjector::pressed(std::uint8_t streamId, KeyName key) {
  addOnce(held_[streamId].keys, key);  // a held key repeats its press
}

// A release clears the button from every stream, not just one. A button pressed through stream 1
// and released through stream 2 is then not released again later.
void InputInjector::released(MouseButton button) {
  for (auto& [streamId, held] : held_) std::erase(held.buttons, button);
}

void InputInjector::released(KeyName key) {
  for (auto& [streamId, held] : held_) std::erase(held.keys, key);
}

// The entry is moved out and erased before anything is posted. Buttons go up in the reverse of
// their press order. Keys go up last-pressed first.
void InputInjector::releaseHeld(std::uint8_t streamId) {
  const auto found = held_.find(streamId);
  if (found == held_.end()) return;
  Held held = std::move(found->second);
  held_.erase(found);
  std::vector<std::string> names;
  for (auto button = held.buttons.rbegin(); button != held.buttons.rend(); ++button) {
    poster_->buttonUp(*button, pointer_);
    names.push_back(fmt::format("button {}", nameOf(*button)));
  }
  while (!held.keys.empty()) {
    const KeyName key = held.keys.back();
    held.keys.pop_back();
    // The keys still held keep their modifiers: the target sees only this key go up.
    ModifierFlags flags;
    // Example: if Ctrl and then C are held, C goes up carrying the Control flag, then Ctrl goes up
    // with no flags.
    for (const KeyName other : held.keys) flags.bits |= modifierOf(other);
    poster_->postKey(KeyEvent{key, false, flags});
    names.push_back(fmt::format("key {}", key));
  }
  // Nothing is logged when the stream held nothing.
  if (names.empty()) return;
  logger().info("Released what stream {} held pressed: {}", streamId, fmt::join(names, ", "));
}

// Each call erases the first stream's entry, so the loop ends once every stream has been released.
void InputInjector::releaseHeld() {
  while (!held_.empty()) releaseHeld(held_.begin()->first);
}

}  // namespace orvalith
