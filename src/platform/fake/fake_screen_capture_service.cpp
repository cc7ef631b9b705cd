/*
 * A scripted capture service for tests: it hands out streams, records the newest one, and counts
 * queries, starts and stops, while each stream writes its calls into the service's counters. All
 * state of the service and its streams sits under the one service mutex, so a test thread can read
 * counters or push events while other threads start and stop streams. lastStream_ points at the
 * newest stream made and is cleared by that stream's destructor. waitForStarts sleeps on started_,
 * which startCapture signals after each counted start.
 */
#include "platform/fake/fake_screen_capture_service.h"

namespace orvalith {

// The stream's state is under the service's lock: the test reads and ends streams from its own
// thread while the owner starts and stops them on another.
FakeCaptureStream::~FakeCaptureStream() {
  std::lock_guard lock(service_.mutex_);
  // Only the newest stream is tracked, so when an older stream is destroyed the pointer to a newer
  // one stays in place.
  if (service_.lastStream_ == this) service_.lastStream_ = nullptr;
}

void FakeCaptureStream::startCapture() {
  {
    std::lock_guard lock(service_.mutex_);
    // A scripted start error is thrown as a copy before anything is counted, so a failed start
    // neither counts nor runs; the guard releases the lock as the exception leaves.
    if (service_.startError_) throw *service_.startError_;
    ++service_.startCount_;
    running_ = true;
  }
  // The notify comes after the lock is released, so a woken waiter can take the mutex at once.
  service_.started_.notify_all();
}

void FakeCaptureStream::stopCapture() {
  std::lock_guard lock(service_.mutex_);
  // Repeated stops count once: start, stop, stop leaves stopCount at 1.
  if (!running_) return;
  running_ = false;
  ++service_.stopCount_;
}

void FakeCaptureStream::requestRefresh() {
  std::lock_guard lock(service_.mutex_);
  ++refreshRequests_;
}

void FakeCaptureStream::setMinimumFrameInterval(double seconds) {
  std::lock_guard lock(service_.mutex_);
  // Every call is appended, repeats included, in call order.
  frameIntervals_.push_back(seconds);
}

std::vector<double> FakeCaptureStream::frameIntervals() const {
  std::lock_guard lock(service_.mutex_);
  return frameIntervals_;
}

bool FakeCaptureStream::running() const {
  std::lock_guard lock(service_.mutex_);
  return running_;
}

int FakeCaptureStream::refreshRequests() const {
  std::lock_guard lock(service_.mutex_);
  return refreshRequests_;
}

void FakeCaptureStream::failWith(const CaptureError& error) {
  {
    std::lock_guard lock(service_.mutex_);
    // The output is called outside the lock, so it may call back into this stream without
    // deadlock; a stopCapture from it then returns early and is not counted.
    running_ = false;
  }
  output_.onCaptureEnded(error);
}

int FakeScreenCaptureService::streamsMade() const {
  std::lock_guard lock(mutex_);
  return streamsMade_;
}

FakeCaptureStream* FakeScreenCaptureService::lastStream() const {
  std::lock_guard lock(mutex_);
  return lastStream_;
}

int FakeScreenCaptureService::startCount() const {
  std::lock_guard lock(mutex_);
  return startCount_;
}

int FakeScreenCaptureService::stopCount() const {
  std::lock_guard lock(mutex_);
  return stopCount_;
}

bool FakeScreenCaptureService::waitForStarts(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping and after each wake, so a count already reached
  // returns true at once; false means the timeout passed with too few starts.
  return started_.wait_for(lock, timeout, [&] { return startCount_ >= count; });
}

void FakeScreenCaptureService::setContent(DesktopContent content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
}

void FakeScreenCaptureService::setQueryError(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  queryError_ = std::move(error);
}

void FakeScreenCaptureService::setIcons(std::uint32_t windowId, std::vector<IconImage> icons) {
  std::lock_guard lock(mutex_);
  icons_[windowId] = std::move(icons);
}

void FakeScreenCaptureService::setStartError(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(error);
}

int FakeScreenCaptureService::queryCount() const {
  std::lock_guard lock(mutex_);
  return queryCount_;
}

DesktopContent FakeScreenCaptureService::desktopContent() {
  std::lock_guard lock(mutex_);
  ++queryCount_;
  // The query is counted even when it then throws the scripted error.
  if (queryError_) throw *queryError_;
  return content_;
}

std::vector<IconImage> FakeScreenCaptureService::windowIcons(std::uint32_t windowId) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(windowId);
  // A window with no icons set gets an empty list.
  return it == icons_.end() ? std::vector<IconImage>{} : it->second;
}

std::optional<CaptureOptions> FakeScreenCaptureService::lastStreamOptions() const {
  std::lock_guard lock(mutex_);
  if (!lastStream_) return std::nullopt;
  // The lock keeps the stream alive while its options are read, because its destructor takes the
  // same lock.
  return lastStream_->options();
}

bool FakeScreenCaptureService::reportWindowFrame(const Rect& frame) {
  // Under the lock, so that the stream cannot go away meanwhile.
  std::lock_guard lock(mutex_);
  if (!lastStream_) return false;
  lastStream_->moveWindow(frame);
  return true;
}

std::unique_ptr<CaptureStream> FakeScreenCaptureService::makeStream(std::uint32_t windowId,
                                                                    const CaptureOptions& options,
                                                                    CaptureStreamOutput& output) {
  // The stream is built before the lock is taken; each new stream replaces lastStream_.
  auto stream = std::make_unique<FakeCaptureStream>(*this, windowId, options, output);
  std::lock_guard lock(mutex_);
  ++streamsMade_;
  lastStream_ = stream.get();
  return stream;
}

}  // namespace orvalith
