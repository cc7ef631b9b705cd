/*
 * Runs the capture thread and gives its loop an eventfd to poll. Other threads set atomic request
 * flags and then write to the eventfd, so that a blocked poll returns. The descriptor is made in
 * the constructor and closed only in the destructor, after the thread has been joined.
 */
#include "platform/capture_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/screen_capture_service.h"
#include "support/thread_name.h"

namespace orvalith {

CaptureThread::CaptureThread(double frameInterval)
    : frameInterval_(frameInterval), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CaptureThread::~CaptureThread() {
  stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void CaptureThread::start(std::function<void()> body) {
  if (thread_.joinable()) return;
  if (wakeFd_ < 0) {
    throw CaptureError(CaptureError::Code::failed, "Cannot create the capture thread's wake-up");
  }
  // Clears wake-ups left over from an earlier run, so the new thread does not wake at once.
  drainWakeUps();
  stopRequested_ = false;
  refreshRequested_ = false;
  thread_ = std::thread([body = std::move(body)] {
    nameThisThread("orv-capture");
    body();
  });
}

bool CaptureThread::stop() {
  if (!thread_.joinable()) return false;
  stopRequested_ = true;
  wake();
  thread_.join();
  return true;
}

void CaptureThread::requestRefresh() {
  refreshRequested_ = true;
  wake();
}

void CaptureThread::setFrameInterval(double seconds) {
  frameInterval_ = seconds;
  wake();
}

void CaptureThread::wake() {
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter. With EFD_NONBLOCK a failed write returns at once instead of
    // blocking.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
  }
}

void CaptureThread::drainWakeUps() {
  if (wakeFd_ < 0) return;
  std::uint64_t count = 0;
  // A single read resets the whole counter to zero, however many requests piled up. An empty
  // counter just fails the read.
  [[maybe_unused]] ssize_t drained = ::read(wakeFd_, &count, sizeof count);
}

}  // namespace orvalith
