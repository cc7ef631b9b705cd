#include "engine/input_routing.h"

#include <boost/asio/post.hpp>

#include "support/blocking_call.h"
#include "support/thread_name.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

using Kind = HeadsetInput::Kind;

// None for the kinds and types that mean nothing to the host: they are dropped silently.
std::optional<Kind> kindOf(const InputEvent& record) {
  if (record.inputType == kInputMouse) {
    switch (record.eventType) {
      case kMouseMove:
        return Kind::pointerMove;
      case kMouseDown:
        return Kind::buttonDown;
      case kMouseUp:
        return Kind::buttonUp;
      case kMouseScroll:
        return Kind::scroll;
    }
  } else if (record.inputType == kInputKeyboard) {
    switch (record.eventType) {
      case kKeyDown:
        return Kind::keyDown;
      case kKeyUp:
        return Kind::keyUp;
      case kKeyIgnored:
        return Kind::keyIgnored;
    }
  }
  return std::nullopt;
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

std::optional<HeadsetInput> headsetInputOf(const InputEvent& record) {
  const std::optional<Kind> kind = kindOf(record);
  if (!kind) return std::nullopt;
  HeadsetInput event;
  event.streamId = record.streamId;
  event.kind = *kind;
  if (event.isKey()) {
    event.keyCode = record.button;
    event.modifiers = ModifierFlags{record.modifiers};
  } else {
    event.x = record.x / 65535.0;
    event.y = record.y / 65535.0;
    event.button = buttonOf(record.button);
    event.scrollDelta = record.scrollDelta;
  }
  return event;
}

}  // namespace

InputRouting::InputRouting(std::shared_ptr<EventPoster> poster,
                           std::shared_ptr<WindowController> controller) {
  asio::post(thread_, [] { nameThisThread("orv-input"); });
  if (!controller) return;
  focusManager_ = std::make_shared<FocusManager>(std::move(controller), thread_.get_executor());
  if (poster) injector_ = std::make_unique<InputInjector>(std::move(poster), focusManager_);
}

InputRouting::~InputRouting() { thread_.join(); }

void InputRouting::setTarget(std::uint8_t streamId, const InputTarget& target) {
  auto shared = std::make_shared<const InputTarget>(target);
  std::lock_guard lock(mutex_);
  targets_[streamId] = std::move(shared);
}

void InputRouting::removeTarget(std::uint8_t streamId) {
  std::lock_guard lock(mutex_);
  targets_.erase(streamId);
  // Queued under the lock that `route` queues under: no press of this stream comes after it.
  if (injector_) asio::post(thread_, [this, streamId] { injector_->releaseHeld(streamId); });
}

void InputRouting::releaseHeld() {
  if (injector_) asio::post(thread_, [this] { injector_->releaseHeld(); });
}

asio::awaitable<void> InputRouting::releaseHeldAndWait() {
  if (!injector_) co_return;
  const auto release = [this] { injector_->releaseHeld(); };
  co_await blockingCall(thread_, release);
}

void InputRouting::route(const InputEvent& record) {
  if (!injector_) return;
  const std::optional<HeadsetInput> event = headsetInputOf(record);
  if (!event) return;
  std::lock_guard lock(mutex_);
  const auto found = targets_.find(event->streamId);
  if (found == targets_.end()) return;
  std::shared_ptr<const InputTarget> target = found->second;
  if (event->kind != Kind::pointerMove) {
    pendingMove_.reset();  // moves after this event go after it
    asio::post(thread_,
               [this, event = *event, target] { injector_->processInput(event, *target); });
    return;
  }
  // A move says only where the one pointer is now: while one waits in the queue, a newer one
  // takes its place, so a display server that stalls leaves no backlog of stale motion.
  if (pendingMove_) {
    *pendingMove_ = {*event, std::move(target)};
    return;
  }
  pendingMove_ = std::make_shared<PendingMove>(PendingMove{*event, std::move(target)});
  asio::post(thread_, [this, slot = pendingMove_] {
    PendingMove move;
    {
      std::lock_guard lock(mutex_);
      move = *slot;
      if (pendingMove_ == slot) pendingMove_.reset();
    }
    injector_->processInput(move.event, *move.target);
  });
}

void InputRouting::focusWindow(std::uint32_t window, const std::string& className) {
  if (!focusManager_) return;
  asio::post(thread_, [this, window, className] { focusManager_->focusWindow(window, className); });
}

asio::awaitable<std::optional<ClientSize>> InputRouting::resizeWindow(const InputTarget& target,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height) {
  // The caller's target changes on the main thread while this runs on the input thread.
  const InputTarget window = target;
  if (!focusManager_) co_return std::nullopt;
  const auto resize = [this, &window, width, height] {
    return focusManager_->resizeWindow(window, width, height);
  };
  co_return co_await blockingCall(thread_, resize);
}

}  // namespace orvalith
