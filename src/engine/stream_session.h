#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/video_pipeline.h"
#include "input/input_target.h"
#include "platform/desktop_window.h"
#include "support/blocking_pool.h"

namespace orvalith {

// One registered stream: the window it shows, what input aimed at that window needs, and the
// video pipeline at the window's current size. A restart at a new size is `stop`, then `start`
// with a pipeline built for the window's new record. Main thread only; the blocking steps run on
// the blocking pool.
class StreamSession {
 public:
  StreamSession(std::uint8_t streamId, std::uint32_t windowId) : streamId_(streamId) {
    target_.windowId = windowId;
  }
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Starts `pipeline`, built for `window`, as this stream's. On failure nothing of it runs, the
  // stream has no pipeline and the capture's error comes back.
  boost::asio::awaitable<std::optional<std::string>> start(
      BlockingPool& pool, const DesktopWindow& window,
      const std::shared_ptr<VideoPipeline>& pipeline);
  // Stops the pipeline; does nothing when there is none.
  boost::asio::awaitable<void> stop(BlockingPool& pool);
  void requestKeyframe();

  std::uint8_t streamId() const { return streamId_; }
  std::uint32_t windowId() const { return target_.windowId; }
  // Where input aimed at the stream goes: the window and its client area as it is now.
  const InputTarget& inputTarget() const { return target_; }
  // The window's client area moved or changed size (reported by its capture).
  void followWindowFrame(const Rect& frame) { target_.frame = frame; }
  // Null between a stop and the next start.
  const VideoPipeline* pipeline() const { return pipeline_.get(); }
  // Whether `pipeline` is the one the stream started last, also while it is being restarted.
  bool startedLast(const std::shared_ptr<const VideoPipeline>& pipeline) const {
    return pipeline && latest_.lock() == pipeline;
  }

 private:
  const std::uint8_t streamId_;
  // Its process id and title are kept from an earlier start when the window's new record lacks
  // them.
  InputTarget target_;
  std::shared_ptr<VideoPipeline> pipeline_;
  std::weak_ptr<const VideoPipeline> latest_;
};

}  // namespace orvalith
