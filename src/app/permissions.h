#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_platform.h"
#include "platform/screen_capture_service.h"
#include "support/blocking_pool.h"

namespace orvalith {

namespace asio = boost::asio;

// Whether this desktop lets the host capture windows (screen recording) and inject input
// (accessibility), published for the UI. There are no settings pages to send the user to on an
// X11 desktop: the "open settings" operations log and expose what is missing instead.
// Main thread only; the capture-service query runs on the blocking pool. A check still under way
// when this object goes touches nothing of it.
class Permissions {
 public:
  // None when input can be injected, else what is missing, in words for the user. `prompt`: the
  // user asked for it (a platform with a request dialog would show it).
  using AccessibilityProbe = orvalith::AccessibilityProbe;

  static constexpr const char* kScreenRecordingMissing =
      "Screen capture needs an X11 session with the Composite, Damage and MIT-SHM extensions";
  static constexpr const char* kAccessibilityMissing =
      "Input control needs an X11 session with the XTEST extension";
  static constexpr const char* kScreenRecordingAvailable =
      "Screen capture is available on this desktop; nothing to grant";
  static constexpr const char* kAccessibilityAvailable =
      "Input control is available on this desktop; nothing to grant";

  // `pool` must outlive this object.
  Permissions(std::shared_ptr<ScreenCaptureService> service, AccessibilityProbe accessibilityProbe,
              BlockingPool& pool);
  ~Permissions();
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

  bool screenRecordingGranted() const { return screenRecordingGranted_; }
  bool accessibilityGranted() const { return accessibilityGranted_; }
  // What is missing for each, in words for the UI; empty after a successful check.
  const std::string& screenRecordingHint() const { return screenRecordingHint_; }
  const std::string& accessibilityHint() const { return accessibilityHint_; }

  // Called on the main thread after any of the values above changed.
  std::function<void()> onChange;

  // Starts checkScreenRecordingAsync on the main executor and returns at once.
  void checkScreenRecording();
  // Queries the shareable content; success is the permission.
  asio::awaitable<void> checkScreenRecordingAsync();
  // The same test; on success grants, on failure shows what is missing. Returns at once.
  void requestScreenRecording();
  void checkAccessibility();
  void requestAccessibility();
  void openScreenRecordingSettings();
  void openAccessibilitySettings();

 private:
  // None on success, else the service's description. Runs the query on the pool.
  asio::awaitable<std::optional<std::string>> testScreenRecording();
  asio::awaitable<void> requestScreenRecordingAsync();
  // Starts `check` unless the object behind `alive` is gone by the time the executor gets to it.
  static asio::awaitable<void> runIfAlive(std::weak_ptr<int> alive, Permissions* self,
                                          asio::awaitable<void> (Permissions::*check)());
  void setScreenRecording(bool granted, std::string hint);
  void setAccessibility(bool granted, std::string hint);

  std::shared_ptr<ScreenCaptureService> service_;
  AccessibilityProbe accessibilityProbe_;
  bool screenRecordingGranted_ = false;
  bool accessibilityGranted_ = false;
  std::string screenRecordingHint_;
  std::string accessibilityHint_;
  // Expires with this object: a check still waiting on the worker when it goes must not touch it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  BlockingPool& pool_;
};

}  // namespace orvalith
