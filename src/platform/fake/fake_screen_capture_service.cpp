#include "platform/fake/fake_screen_capture_service.h"

namespace orvalith {

void FakeSCStream::startCapture() {
  std::optional<CaptureError> error;
  {
    std::lock_guard lock(service_.mutex_);
    error = service_.startError_;
    if (!error) ++service_.startCount_;
  }
  if (error) throw *error;
  running_ = true;
}

void FakeSCStream::stopCapture() {
  if (!running_) return;
  running_ = false;
  std::lock_guard lock(service_.mutex_);
  ++service_.stopCount_;
}

void FakeSCStream::requestRefresh() { ++refreshRequests_; }

void FakeSCStream::failWith(const CaptureError& error) {
  running_ = false;
  output_.didStopWithError(error);
}

void FakeScreenCaptureService::setContent(ShareableContent content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
}

void FakeScreenCaptureService::setQueryError(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  queryError_ = std::move(error);
}

void FakeScreenCaptureService::setIcons(std::uint32_t windowID, std::vector<IconImage> icons) {
  std::lock_guard lock(mutex_);
  icons_[windowID] = std::move(icons);
}

void FakeScreenCaptureService::setStartError(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(error);
}

int FakeScreenCaptureService::queryCount() const {
  std::lock_guard lock(mutex_);
  return queryCount_;
}

std::optional<FakeScreenCaptureService::QueryFlags> FakeScreenCaptureService::lastQueryFlags()
    const {
  std::lock_guard lock(mutex_);
  return lastQueryFlags_;
}

ShareableContent FakeScreenCaptureService::shareableContent(bool excludeDesktopWindows,
                                                            bool onScreenWindowsOnly) {
  std::lock_guard lock(mutex_);
  ++queryCount_;
  lastQueryFlags_ = QueryFlags{excludeDesktopWindows, onScreenWindowsOnly};
  if (queryError_) throw *queryError_;
  ShareableContent content = content_;
  // Mirror the flags as a real backend would.
  std::erase_if(content.windows, [&](const SCWindow& window) {
    return (onScreenWindowsOnly && !window.isOnScreen) ||
           (excludeDesktopWindows &&
            (window.windowType == WindowType::desktop || window.windowType == WindowType::dock));
  });
  return content;
}

std::vector<IconImage> FakeScreenCaptureService::windowIcons(std::uint32_t windowID) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(windowID);
  return it == icons_.end() ? std::vector<IconImage>{} : it->second;
}

std::unique_ptr<SCStream> FakeScreenCaptureService::makeStream(
    const SCContentFilter& filter, const SCStreamConfiguration& configuration,
    SCStreamOutput& output) {
  auto stream = std::make_unique<FakeSCStream>(*this, filter, configuration, output);
  std::lock_guard lock(mutex_);
  ++streamsMade_;
  lastStream_ = stream.get();
  return stream;
}

}  // namespace orvalith
