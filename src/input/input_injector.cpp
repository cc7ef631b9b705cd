#include "input/input_injector.h"

#include "input/key_code_map.h"
#include "support/logger.h"

namespace orvalith {
namespace {

ScreenPoint mapToFrame(const InputEvent& event, const Rect& frame) {
  return {static_cast<double>(event.x) / 65535.0 * frame.width + frame.x,
          static_cast<double>(event.y) / 65535.0 * frame.height + frame.y};
}

MouseButton buttonOf(std::uint8_t button) {
  switch (button) {
    case 0:
      return MouseButton::left;
    case 1:
      return MouseButton::right;
    default:
      return MouseButton::middle;
  }
}

}  // namespace

InputInjector::InputInjector(std::shared_ptr<EventPoster> poster,
                             std::shared_ptr<FocusManager> focusManager)
    : poster_(std::move(poster)), focusManager_(std::move(focusManager)) {}

void InputInjector::processInput(const InputEvent& event, const InputTarget& target) {
  switch (event.inputType) {
    case kInputMouse:
      handleMouseEvent(event, target);
      break;
    case kInputKeyboard:
      handleKeyboardEvent(event);
      break;
    default:
      break;
  }
}

void InputInjector::handleMouseEvent(const InputEvent& event, const InputTarget& target) {
  if (event.eventType < kMouseMove || event.eventType > kMouseScroll) return;
  const ScreenPoint point = mapToFrame(event, target.frame);

  switch (event.eventType) {
    case kMouseMove:
      poster_->moveMouse(point);
      break;
    case kMouseDown:
      if (!focusManager_->focusWindowBeforeClick(target)) {
        logger().warning("buttonDown with ownerPID=0, cannot focus window");
      }
      poster_->warpCursor(point);
      poster_->buttonDown(buttonOf(event.button), point);
      break;
    case kMouseUp:
      poster_->buttonUp(buttonOf(event.button), point);
      break;
    case kMouseScroll: {
      poster_->warpCursor(point);
      int& pixels = scrollRemainder_[event.streamId];
      pixels += event.scrollDelta;
      // Truncation toward zero keeps the sign of what is carried over.
      const int clicks = pixels / kPixelsPerWheelClick;
      pixels -= clicks * kPixelsPerWheelClick;
      if (clicks != 0) poster_->scroll(clicks);
      break;
    }
  }
}

void InputInjector::handleKeyboardEvent(const InputEvent& event) {
  if (event.eventType < kKeyDown || event.eventType > kKeyIgnored) return;
  const auto key = KeyCodeMap::lookup(event.button);
  if (!key) {
    logger().debug("Unmapped Windows VK code: 0x{:x}", event.button);
    return;
  }
  if (event.eventType == kKeyIgnored) return;

  KeyEvent keyEvent{*key, event.eventType == kKeyDown, {}};
  applyModifiers(keyEvent, event.modifiers);
  poster_->postKey(keyEvent);
}

void InputInjector::applyModifiers(KeyEvent& event, std::uint8_t modifiers) {
  event.flags = ModifierFlags{static_cast<std::uint8_t>(modifiers & ModifierFlags::kAll)};
}

}  // namespace orvalith
