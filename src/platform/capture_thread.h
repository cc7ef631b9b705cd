#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace orvalith {

// The thread of a window capture stream and what other threads ask of it: to stop, to deliver a
// frame even without a change, a new minimum frame interval. Each request wakes the thread
// through an eventfd that lives as long as this object, so that a request racing a stop never
// writes to a closed (or reused) descriptor.
class CaptureThread {
 public:
  explicit CaptureThread(double frameInterval);
  ~CaptureThread();  // stops the thread
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Runs `body` on a thread named "orv-capture", with the requests left from before cleared.
  // Throws CaptureError when the wake-up could not be made. Does nothing while running.
  void start(std::function<void()> body);
  // Asks the thread to stop, wakes it and waits for it to end. False when it was not running.
  bool stop();
  bool running() const { return thread_.joinable(); }

  // Any thread.
  void requestRefresh();
  void setFrameInterval(double seconds);

  // The capture thread's side.
  bool stopRequested() const { return stopRequested_; }
  bool takeRefreshRequest() { return refreshRequested_.exchange(false); }
  double frameInterval() const { return frameInterval_; }
  // Readable after a request; `drainWakeUps` makes it quiet again.
  int wakeFileDescriptor() const { return wakeFd_; }
  void drainWakeUps();

 private:
  void wake();

  std::atomic<bool> stopRequested_ = false;
  std::atomic<bool> refreshRequested_ = false;
  std::atomic<double> frameInterval_;  // seconds
  const int wakeFd_;
  std::thread thread_;
};

}  // namespace orvalith
