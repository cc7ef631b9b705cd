#include "platform/x11/x11_window_stream.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/screen_capture_service.h"
#include "platform/x11/x11_window_capturer.h"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRetryDelay{5};
// The pointer is asked for at most this often, however short the frame interval.
constexpr std::chrono::milliseconds kShortestPointerCheck{4};

double seconds(Clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

X11WindowStream::X11WindowStream(std::string displayName, std::uint32_t windowId,
                                 CaptureOptions options, CaptureStreamOutput& output)
    : displayName_(std::move(displayName)),
      windowId_(windowId),
      options_(std::move(options)),
      output_(output),
      thread_(options_.minimumFrameInterval) {}

X11WindowStream::~X11WindowStream() { stopCapture(); }

void X11WindowStream::startCapture() {
  if (thread_.running()) return;
  capturer_ = std::make_unique<X11WindowCapturer>(displayName_, windowId_, options_);
  try {
    thread_.start([this] { run(); });
  } catch (...) {
    capturer_.reset();
    throw;
  }
}

void X11WindowStream::stopCapture() {
  if (thread_.stop()) capturer_.reset();
}

void X11WindowStream::requestRefresh() { thread_.requestRefresh(); }

void X11WindowStream::setMinimumFrameInterval(double seconds) { thread_.setFrameInterval(seconds); }

void X11WindowStream::run() {
  bool pending = true;  // the first frame after the start is always delivered
  Clock::time_point nextAllowed = Clock::now();
  Clock::time_point nextPointerCheck = nextAllowed;
  try {
    while (!thread_.stopRequested()) {
      const auto interval = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(std::max(0.0, thread_.frameInterval())));
      if (capturer_->processEvents()) pending = true;
      if (thread_.takeRefreshRequest()) pending = true;

      // Delivery follows damage at once when the interval since the last frame has passed,
      // else at the moment it ends; nothing runs on a fixed clock.
      Clock::time_point now = Clock::now();
      // The pointer is looked at once per interval while nothing else is due: a warp (by any
      // client, or ours before a scroll) sends no motion event, so only asking where it is tells.
      // That costs a round trip, whose queued events the second processEvents below handles.
      const bool pointerWatched = !pending && capturer_->drawsCursor() && capturer_->readable();
      if (pointerWatched && now >= std::max(nextAllowed, nextPointerCheck)) {
        nextPointerCheck = now + std::max<Clock::duration>(interval, kShortestPointerCheck);
        if (capturer_->pointerChanged()) pending = true;
      }
      // A new size is reported before any frame read at it: its owner decides what to show then.
      if (pending && capturer_->frameStale()) {
        if (const std::optional<Rect> frame = capturer_->readFrame()) output_.onWindowFrame(*frame);
        continue;
      }
      if (pending && capturer_->readable() && now >= nextAllowed) {
        if (std::shared_ptr<PixelBuffer> frame = capturer_->read(seconds(now))) {
          output_.onFrame(CapturedFrame{std::move(frame), seconds(now)});
          pending = false;
          nextAllowed = now + interval;
        } else {
          // No free pool frame, or the content is not readable right now: try again later.
          nextAllowed = now + std::max<Clock::duration>(interval, kRetryDelay);
        }
        now = Clock::now();
      }
      // Events that arrived with replies are already queued in xcb: handle them before waiting.
      if (capturer_->processEvents()) pending = true;
      if (thread_.stopRequested()) break;
      if (capturer_->frameStale()) {
        if (const std::optional<Rect> frame = capturer_->readFrame()) output_.onWindowFrame(*frame);
        continue;  // its round trip may have queued events: handle them before waiting
      }

      timespec timeout{};
      timespec* timeoutPointer = nullptr;
      if ((pending || capturer_->drawsCursor()) && capturer_->readable()) {
        const auto due = pending ? nextAllowed : std::max(nextAllowed, nextPointerCheck);
        const auto wait = std::max(Clock::duration::zero(), due - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timeoutPointer = &timeout;
      }
      pollfd fds[2] = {{capturer_->fileDescriptor(), POLLIN, 0},
                       {thread_.wakeFileDescriptor(), POLLIN, 0}};
      if (ppoll(fds, 2, timeoutPointer, nullptr) < 0 && errno != EINTR) {
        throw CaptureError(CaptureError::Code::failed, "Waiting for window changes failed");
      }
      if (fds[1].revents & POLLIN) thread_.drainWakeUps();
    }
  } catch (const CaptureError& error) {
    if (!thread_.stopRequested()) output_.onCaptureEnded(error);
  }
}

}  // namespace orvalith
