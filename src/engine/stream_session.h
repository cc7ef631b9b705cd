#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/input_routing.h"
#include "engine/video_pipeline.h"
#include "input/input_target.h"
#include "platform/desktop_window.h"
#include "support/blocking_pool.h"

namespace orvalith {

// One registered stream: the window it shows, what input aimed at that window needs, and the
// video pipeline at the window's current size. It starts itself at its window and restarts
// itself at a new size; once stopped it never runs again, so a stop has the last word over a
// start or restart under way. Main thread only; the blocking steps run on the blocking pool.
class StreamSession {
 public:
  // How a start or restart ended.
  struct Outcome {
    enum class Kind { started, windowNotFound, failed, stopped };
    Kind kind = Kind::started;
    std::string description;  // failed: why, for the log and the client

    static Outcome started() { return {}; }
    bool succeeded() const { return kind == Kind::started; }
  };

  // What sessions need from the engine; outlives them.
  struct Host {
    BlockingPool& pool;
    // The window's record as it is now; none when it is gone. Blocks: runs on the pool.
    std::function<std::optional<DesktopWindow>(std::uint32_t windowId)> findWindow;
    // What a new pipeline needs, with the settings as they are now.
    std::function<VideoPipeline::Environment()> environment;
    std::shared_ptr<InputRouting> input;
  };

  StreamSession(const Host& host, std::uint8_t streamId, std::uint32_t windowId);
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Finds the window, builds its pipeline at the window's size, starts it and aims the stream's
  // input at the window.
  boost::asio::awaitable<Outcome> startAt();
  // Stops the running pipeline and starts one at `size`, the window's new client area, with a key
  // frame first; input follows the window's new rectangle. The window must still exist.
  // Either ends the session when it does not succeed.
  boost::asio::awaitable<Outcome> restartAt(Rect size);
  // Stops the pipeline for good; a start or restart under way ends with `stopped`.
  boost::asio::awaitable<void> stop();
  void requestKeyframe();

  std::uint8_t streamId() const { return streamId_; }
  std::uint32_t windowId() const { return target_.windowId; }
  // Where input aimed at the stream goes: the window and its client area as it is now.
  const InputTarget& inputTarget() const { return target_; }
  // The window's client area moved or changed size (reported by its capture).
  void followWindowFrame(const Rect& frame);
  // Whether the window's reported size differs from the size the running pipeline captures.
  bool sizeDiffers() const;
  // When the reported size last changed.
  std::chrono::steady_clock::time_point sizeChangedAt() const { return sizeChangedAt_; }
  std::chrono::steady_clock::time_point lastRestartAt() const { return lastRestartAt_; }
  // Null between a stop and the next start.
  const VideoPipeline* pipeline() const { return pipeline_.get(); }
  // Whether `pipeline` is the one the stream started last, also while it is being restarted.
  bool startedLast(const std::shared_ptr<const VideoPipeline>& pipeline) const {
    return pipeline && latest_.lock() == pipeline;
  }
  bool stopped() const { return stopped_; }

  // Set while someone (a client's resize, or the session following its window) drives restarts,
  // so that two never run at once.
  bool restartsClaimed() const { return restartsClaimed_; }
  void claimRestarts(bool claimed) { restartsClaimed_ = claimed; }

 private:
  boost::asio::awaitable<std::optional<DesktopWindow>> find();
  // Finds the window and runs a pipeline for it, at `size` when given, else at the window's own.
  boost::asio::awaitable<Outcome> findAndRun(std::optional<Rect> size, VideoFrameSender::Role role);
  Outcome finish(Outcome outcome);
  // Builds and starts a pipeline for `window`; on failure nothing of it runs.
  boost::asio::awaitable<Outcome> run(const DesktopWindow& window, VideoFrameSender::Role role);

  const Host& host_;
  const std::uint8_t streamId_;
  // Its process id and title are kept from an earlier start when the window's new record lacks
  // them.
  InputTarget target_;
  std::shared_ptr<VideoPipeline> pipeline_;
  std::weak_ptr<const VideoPipeline> latest_;
  bool stopped_ = false;
  bool restartsClaimed_ = false;
  std::chrono::steady_clock::time_point sizeChangedAt_;
  std::chrono::steady_clock::time_point lastRestartAt_;
};

}  // namespace orvalith
