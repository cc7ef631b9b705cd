#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/screen_capture_service.h"

namespace orvalith {

class FakeScreenCaptureService;

// A stream that produces only what the test pushes through it.
class FakeSCStream : public SCStream {
 public:
  FakeSCStream(FakeScreenCaptureService& service, SCContentFilter filter,
               SCStreamConfiguration configuration, SCStreamOutput& output)
      : service_(service), filter_(filter), configuration_(configuration), output_(output) {}

  // SCStream
  void startCapture() override;
  void stopCapture() override;
  void requestRefresh() override;

  // Test side: hands `sample` to the output as the capture thread would.
  void deliver(const ScreenSample& sample) { output_.didOutputSample(sample); }
  // Test side: ends the stream as the service would when the window goes away.
  void failWith(const CaptureError& error);

  const SCContentFilter& filter() const { return filter_; }
  const SCStreamConfiguration& configuration() const { return configuration_; }
  bool running() const { return running_; }
  int refreshRequests() const { return refreshRequests_; }

 private:
  FakeScreenCaptureService& service_;
  SCContentFilter filter_;
  SCStreamConfiguration configuration_;
  SCStreamOutput& output_;
  bool running_ = false;
  int refreshRequests_ = 0;
};

// A scripted capture service: content, icons and failures are set by the test, streams are
// recorded. Thread-safe for the queries.
class FakeScreenCaptureService : public ScreenCaptureService {
 public:
  // Setters (test side).
  void setContent(ShareableContent content);
  void setQueryError(std::optional<CaptureError> error);
  void setIcons(std::uint32_t windowID, std::vector<IconImage> icons);
  void setStartError(std::optional<CaptureError> error);

  // Counters; lastStream() is the newest stream made, valid while its owner keeps it.
  int queryCount() const;
  struct QueryFlags {
    bool excludeDesktopWindows;
    bool onScreenWindowsOnly;
  };
  std::optional<QueryFlags> lastQueryFlags() const;
  int streamsMade() const { return streamsMade_; }
  FakeSCStream* lastStream() const { return lastStream_; }
  int startCount() const { return startCount_; }
  int stopCount() const { return stopCount_; }

  // ScreenCaptureService
  ShareableContent shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) override;
  std::vector<IconImage> windowIcons(std::uint32_t windowID) override;
  std::unique_ptr<SCStream> makeStream(const SCContentFilter& filter,
                                       const SCStreamConfiguration& configuration,
                                       SCStreamOutput& output) override;

 private:
  friend class FakeSCStream;

  mutable std::mutex mutex_;
  ShareableContent content_;
  std::optional<CaptureError> queryError_;
  std::optional<CaptureError> startError_;
  std::map<std::uint32_t, std::vector<IconImage>> icons_;
  int queryCount_ = 0;
  std::optional<QueryFlags> lastQueryFlags_;
  int streamsMade_ = 0;
  int startCount_ = 0;
  int stopCount_ = 0;
  FakeSCStream* lastStream_ = nullptr;
};

}  // namespace orvalith
