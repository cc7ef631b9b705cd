#include "app/permissions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/blocking_call.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

Permissions::Permissions(std::shared_ptr<ScreenCaptureService> service,
                         AccessibilityProbe accessibilityProbe, BlockingPool& pool)
    : service_(std::move(service)),
      accessibilityProbe_(std::move(accessibilityProbe)),
      pool_(pool) {}

Permissions::~Permissions() = default;

void Permissions::checkScreenRecording() {
  if (asio::any_io_executor main = MainThread::executor()) {
    asio::co_spawn(main, runIfAlive(alive_, this, &Permissions::checkScreenRecordingAsync),
                   asio::detached);
  }
}

asio::awaitable<void> Permissions::runIfAlive(std::weak_ptr<int> alive, Permissions* self,
                                              asio::awaitable<void> (Permissions::*check)()) {
  if (!alive.expired()) co_await (self->*check)();
}

asio::awaitable<std::optional<std::string>> Permissions::testScreenRecording() {
  // Holds the service itself: this object may be gone when the query ends.
  const auto query = [service = service_]() -> std::optional<std::string> {
    try {
      service->desktopContent();
      return std::nullopt;
    } catch (const CaptureError& error) {
      return std::string(error.what());
    }
  };
  co_return co_await blockingCall(pool_, query);
}

asio::awaitable<void> Permissions::checkScreenRecordingAsync() {
  const std::weak_ptr<int> alive = alive_;
  const std::optional<std::string> failure = co_await testScreenRecording();
  if (alive.expired()) co_return;
  if (!failure) {
    setScreenRecording(true, {});
    logger().info("Screen Recording permission: granted");
  } else {
    setScreenRecording(false, *failure);
    logger().warning("Screen Recording permission: denied - {}", *failure);
  }
}

void Permissions::requestScreenRecording() {
  if (asio::any_io_executor main = MainThread::executor()) {
    asio::co_spawn(main, runIfAlive(alive_, this, &Permissions::requestScreenRecordingAsync),
                   asio::detached);
  }
}

asio::awaitable<void> Permissions::requestScreenRecordingAsync() {
  const std::weak_ptr<int> alive = alive_;
  const std::optional<std::string> failure = co_await testScreenRecording();
  if (alive.expired()) co_return;
  if (!failure) {
    setScreenRecording(true, {});
  } else {
    // The flag stays as it was; only what is missing is updated for the user.
    screenRecordingHint_ = *failure;
    if (onChange) onChange();
    openScreenRecordingSettings();
  }
}

void Permissions::checkAccessibility() {
  const std::optional<std::string> missing = accessibilityProbe_(false);
  setAccessibility(!missing, missing.value_or(""));
  logger().info("Accessibility permission: {}", missing ? "denied" : "granted");
}

void Permissions::requestAccessibility() {
  const std::optional<std::string> missing = accessibilityProbe_(true);
  setAccessibility(!missing, missing.value_or(""));
  if (missing) openAccessibilitySettings();
}

// No settings page exists to open: say what is missing instead (an earlier check's own words
// when there is one).
void Permissions::openScreenRecordingSettings() {
  if (!screenRecordingHint_.empty()) {
    logger().info("{}", screenRecordingHint_);
  } else {
    logger().info("{}",
                  screenRecordingGranted_ ? kScreenRecordingAvailable : kScreenRecordingMissing);
  }
}

void Permissions::openAccessibilitySettings() {
  if (!accessibilityHint_.empty()) {
    logger().info("{}", accessibilityHint_);
  } else {
    logger().info("{}", accessibilityGranted_ ? kAccessibilityAvailable : kAccessibilityMissing);
  }
}

void Permissions::setScreenRecording(bool granted, std::string hint) {
  screenRecordingGranted_ = granted;
  screenRecordingHint_ = std::move(hint);
  if (onChange) onChange();
}

void Permissions::setAccessibility(bool granted, std::string hint) {
  accessibilityGranted_ = granted;
  accessibilityHint_ = std::move(hint);
  if (onChange) onChange();
}

}  // namespace orvalith
