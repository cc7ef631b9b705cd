#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen_capture_service.h"

namespace orvalith {

class FakeScreenCaptureService;

// A stream that produces only what the test pushes through it.
class FakeCaptureStream : public CaptureStream {
 public:
  FakeCaptureStream(FakeScreenCaptureService& service, std::uint32_t windowId,
                    CaptureOptions options, CaptureStreamOutput& output)
      : service_(service), windowId_(windowId), options_(options), output_(output) {}
  ~FakeCaptureStream() override;
  FakeCaptureStream(const FakeCaptureStream&) = delete;
  FakeCaptureStream& operator=(const FakeCaptureStream&) = delete;

  // CaptureStream
  void startCapture() override;
  void stopCapture() override;
  void requestRefresh() override;
  void setMinimumFrameInterval(double seconds) override;

  // Test side: hands `frame` to the output as the capture thread would.
  void deliver(const CapturedFrame& frame) { output_.onFrame(frame); }
  // Test side: reports the window at `frame`, as after a move by the window manager.
  void moveWindow(const Rect& frame) { output_.onWindowFrame(frame); }
  // Test side: ends the stream as the service would when the window goes away.
  void failWith(const CaptureError& error);

  std::uint32_t windowId() const { return windowId_; }
  const CaptureOptions& options() const { return options_; }
  bool running() const;
  int refreshRequests() const;
  // The intervals asked for after the start, in order.
  std::vector<double> frameIntervals() const;

 private:
  FakeScreenCaptureService& service_;
  std::uint32_t windowId_ = 0;
  CaptureOptions options_;
  CaptureStreamOutput& output_;
  bool running_ = false;
  int refreshRequests_ = 0;
  std::vector<double> frameIntervals_;
};

// A scripted capture service: content, icons and failures are set by the test, streams are
// recorded. Thread-safe for the queries.
class FakeScreenCaptureService : public ScreenCaptureService {
 public:
  // Setters (test side).
  void setContent(DesktopContent content);
  void setQueryError(std::optional<CaptureError> error);
  void setIcons(std::uint32_t windowId, std::vector<IconImage> icons);
  void setStartError(std::optional<CaptureError> error);

  // Counters; lastStream() is the newest stream made, valid while its owner keeps it.
  int queryCount() const;
  int streamsMade() const;
  FakeCaptureStream* lastStream() const;
  // The newest live stream's options; none when there is none.
  std::optional<CaptureOptions> lastStreamOptions() const;
  // Test side: the newest stream still alive reports its window at `frame`, as after a move or a
  // resize on the desktop. False when there is none.
  bool reportWindowFrame(const Rect& frame);
  int startCount() const;
  int stopCount() const;
  // True once `count` streams have started, false after `timeout`: starts happen on the
  // caller's worker threads.
  bool waitForStarts(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // ScreenCaptureService
  DesktopContent desktopContent() override;
  std::vector<IconImage> windowIcons(std::uint32_t windowId) override;
  std::unique_ptr<CaptureStream> makeStream(std::uint32_t windowId, const CaptureOptions& options,
                                            CaptureStreamOutput& output) override;

 private:
  friend class FakeCaptureStream;

  mutable std::mutex mutex_;
  mutable std::condition_variable started_;
  DesktopContent content_;
  std::optional<CaptureError> queryError_;
  std::optional<CaptureError> startError_;
  std::map<std::uint32_t, std::vector<IconImage>> icons_;
  int queryCount_ = 0;
  int streamsMade_ = 0;
  int startCount_ = 0;
  int stopCount_ = 0;
  FakeCaptureStream* lastStream_ = nullptr;
};

}  // namespace orvalith
