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

// Two facts about this desktop, published for the UI: whether windows can be listed and captured,
// and whether input can be injected, each with the reason when not. Main thread only; the
// capture-service query runs on the blocking pool. A check still under way when this object goes
// touches nothing of it.
class Permissions {
 public:
  // `pool` must outlive this object.
  Permissions(std::shared_ptr<ScreenCaptureService> service,
              InputInjectionCheck inputInjectionMissing, BlockingPool& pool);
  ~Permissions();
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

  bool canCapture() const { return canCapture_; }
  bool canInjectInput() const { return canInjectInput_; }
  // Why not, in words for the UI; empty after a successful check.
  const std::string& captureHint() const { return captureHint_; }
  const std::string& inputHint() const { return inputHint_; }

  // Called on the main thread after any of the values above changed.
  std::function<void()> onChange;

  // Starts checkCaptureAsync on the main executor and returns at once.
  void checkCapture();
  // Queries the desktop's content; success is the answer. Logs the outcome.
  asio::awaitable<void> checkCaptureAsync();
  void checkInputInjection();
  // The user's "check again", without a log line: the same capture test, where a failure keeps the
  // answer as it was and only updates the hint. Returns at once.
  void recheckCapture();
  void recheckInputInjection();

 private:
  // None on success, else the service's description. Runs the query on the pool.
  asio::awaitable<std::optional<std::string>> testCapture();
  asio::awaitable<void> recheckCaptureAsync();
  // Starts `check` unless the object behind `alive` is gone by the time the executor gets to it.
  static asio::awaitable<void> runIfAlive(std::weak_ptr<int> alive, Permissions* self,
                                          asio::awaitable<void> (Permissions::*check)());
  void setCapture(bool can, std::string hint);
  void setInputInjection(bool can, std::string hint);

  std::shared_ptr<ScreenCaptureService> service_;
  InputInjectionCheck inputInjectionMissing_;
  bool canCapture_ = false;
  bool canInjectInput_ = false;
  std::string captureHint_;
  std::string inputHint_;
  // Expires with this object: a check still waiting on the worker when it goes must not touch it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  BlockingPool& pool_;
};

}  // namespace orvalith
