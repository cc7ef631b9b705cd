/*
 * Checks screen capture and input injection and stores the answers for the UI. Capture checks are
 * spawned onto the main executor. They run the capture-service query on the blocking pool through
 * blockingCall, then come back to set the fields and fire onChange. alive_ is a shared_ptr, and
 * its weak copies let a check started before destruction return without touching the object. Input
 * injection is checked synchronously through the platform's check function.
 */
#include "app/permissions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/blocking_call.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

Permissions::Permissions(std::shared_ptr<ScreenCaptureService> service,
                         InputInjectionCheck inputInjectionMissing, BlockingPool& pool)
    : service_(std::move(service)),
      inputInjectionMissing_(std::move(inputInjectionMissing)),
      pool_(pool) {}

Permissions::~Permissions() = default;

void Permissions::checkCapture() {
  // With no main executor installed, nothing is spawned and the stored answer stays as it was.
  if (asio::any_io_executor main = MainThread::executor()) {
    asio::co_spawn(main, runIfAlive(alive_, this, &Permissions::checkCaptureAsync), asio::detached);
  }
}

asio::awaitable<void> Permissions::runIfAlive(std::weak_ptr<int> alive, Permissions* self,
                                              asio::awaitable<void> (Permissions::*check)()) {
  // The test runs when the executor reaches the coroutine; self is used only after it passes.
  if (!alive.expired()) co_await (self->*check)();
}

asio::awaitable<std::optional<std::string>> Permissions::testCapture() {
  // Holds the service itself: this object may be gone when the query ends.
  const auto query = [service = service_]() -> std::optional<std::string> {
    try {
      // The result is discarded; only whether a CaptureError is thrown matters.
      service->desktopContent();
      return std::nullopt;
    } catch (const CaptureError& error) {
      return std::string(error.what());
    }
  };
  co_return co_await blockingCall(pool_, query);
}

asio::awaitable<void> Permissions::checkCaptureAsync() {
  const std::weak_ptr<int> alive = alive_;
  const std::optional<std::string> failure = co_await testCapture();
  // Checked again after the pool returns, since this object may have been destroyed while the
  // coroutine waited.
  if (alive.expired()) co_return;
  if (!failure) {
    setCapture(true, {});
    logger().info("Window capture: available");
  } else {
    setCapture(false, *failure);
    logger().warning("Window capture: unavailable - {}", *failure);
  }
}

void Permissions::recheckCapture() {
  if (asio::any_io_executor main = MainThread::executor()) {
    asio::co_spawn(main, runIfAlive(alive_, this, &Permissions::recheckCaptureAsync),
                   asio::detached);
  }
}

asio::awaitable<void> Permissions::recheckCaptureAsync() {
  const std::weak_ptr<int> alive = alive_;
  const std::optional<std::string> failure = co_await testCapture();
  if (alive.expired()) co_return;
  if (!failure) {
    setCapture(true, {});
  } else {
    // Sets the hint directly and fires onChange itself, because setCapture would also overwrite
    // canCapture_.
    captureHint_ = *failure;
    if (onChange) onChange();
  }
}

void Permissions::checkInputInjection() {
  // Logged after the check, so the line reports the fresh value.
  recheckInputInjection();
  logger().info("Input injection: {}", canInjectInput_ ? "available" : "unavailable");
}

void Permissions::recheckInputInjection() {
  const std::optional<std::string> missing = inputInjectionMissing_();
  // The check returns a reason when injection is missing. None means available and gives an empty
  // hint.
  setInputInjection(!missing, missing.value_or(""));
}

void Permissions::setCapture(bool can, std::string hint) {
  canCapture_ = can;
  captureHint_ = std::move(hint);
  if (onChange) onChange();
}

void Permissions::setInputInjection(bool can, std::string hint) {
  canInjectInput_ = can;
  inputHint_ = std::move(hint);
  if (onChange) onChange();
}

}  // namespace orvalith
