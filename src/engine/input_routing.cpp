#include "engine/input_routing.h"

#include <boost/asio/post.hpp>

#include "support/blocking_call.h"
#include "support/thread_name.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

bool isPointerMove(const InputEvent& event) {
  return event.inputType == kInputMouse && event.eventType == kMouseMove;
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

void InputRouting::route(const InputEvent& event) {
  if (!injector_) return;
  std::lock_guard lock(mutex_);
  const auto found = targets_.find(event.streamId);
  if (found == targets_.end()) return;
  std::shared_ptr<const InputTarget> target = found->second;
  if (!isPointerMove(event)) {
    pendingMove_.reset();  // moves after this event go after it
    asio::post(thread_, [this, event, target] { injector_->processInput(event, *target); });
    return;
  }
  // A move says only where the one pointer is now: while one waits in the queue, a newer one
  // takes its place, so a display server that stalls leaves no backlog of stale motion.
  if (pendingMove_) {
    *pendingMove_ = {event, std::move(target)};
    return;
  }
  pendingMove_ = std::make_shared<PendingMove>(PendingMove{event, std::move(target)});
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
