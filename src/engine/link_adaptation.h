#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/link_rate_controller.h"
#include "engine/link_report.h"
#include "media/video_encoder.h"
#include "transport/link_sample.h"

namespace orvalith {

// The video link to the client: follows its measurements with a LinkRateController, shares the
// rate between the streams by their areas, holds back frames while more than a couple of frame
// intervals of video wait to be sent, reports about once a second and logs the larger changes.
// Thread-safe: the measurements come on the video connection's strand, streams come and go on
// the blocking pool, captures ask from their threads.
class LinkAdaptation {
 public:
  struct Settings {
    bool adaptive = true;
    std::uint64_t targetBitsPerSecond = 0;  // of each stream
    int fps = 0;
  };
  // Frame intervals of video that may wait before the next frame is held back.
  static constexpr double kWaitingFrames = 2.0;
  // Rate changes smaller than this share are not logged, nor more than one per kLogInterval.
  static constexpr double kLoggedChange = 0.2;
  static constexpr std::chrono::seconds kLogInterval{5};
  // The kernel holds at least this much unsent, so that a fast link never waits for us.
  static constexpr std::size_t kLeastKernelUnsent = 8 * 1024;

  // What the link needs from the video connection.
  struct Connection {
    // How much video waits for the client now (our queue and the kernel's).
    std::function<std::size_t()> waitingBytes;
    // Lets the kernel hold about that many bytes unsent: a frame at the rate, so that what
    // waits beyond it does so in our queue, where `waitingBytes` sees it at once.
    std::function<void(std::size_t bytes)> limitKernelUnsent;
  };
  // `report` is called on the measuring thread about once a second, and with none when the
  // client's video connection ended.
  LinkAdaptation(Connection connection,
                 std::function<void(const std::optional<LinkReport>&)> report);
  LinkAdaptation(const LinkAdaptation&) = delete;
  LinkAdaptation& operator=(const LinkAdaptation&) = delete;

  void configure(const Settings& settings);

  // A stream's encoder takes its share from now on, until it is removed.
  void addStream(std::uint8_t streamId, const std::shared_ptr<VideoEncoder>& encoder,
                 std::uint64_t pixels);
  void removeStream(std::uint8_t streamId, const VideoEncoder* encoder);

  // Whether the next captured frame should not be encoded: the link has not taken what waits.
  bool holdsBackFrames() const;

  void linkSampled(const std::string& address, const LinkSample& sample);
  // The client's video connection ended: the next one is a new link.
  void linkEnded();

 private:
  struct Stream {
    std::weak_ptr<VideoEncoder> encoder;
    std::uint64_t pixels = 0;
  };
  // Under `mutex_`.
  std::uint64_t ceiling() const;
  // Gives each stream's encoder its share of the rate now (none while the link does not limit).
  void applyShares();
  LinkReport reportOf() const;
  // The line to log about the rate now, if any (at most one per kLogInterval).
  std::optional<std::string> changeToLog(std::chrono::steady_clock::time_point now);

  const Connection connection_;
  const std::function<void(const std::optional<LinkReport>&)> report_;

  mutable std::mutex mutex_;  // guards the fields below
  Settings settings_;
  std::map<std::uint8_t, Stream> streams_;
  std::optional<LinkRateController> controller_;  // while a client receives video
  std::string address_;
  int samples_ = 0;
  // The rate last logged, and when; 0 before the first change.
  std::uint64_t loggedRate_ = 0;
  std::chrono::steady_clock::time_point loggedAt_{};
  bool lowered_ = false;
  std::atomic<std::size_t> holdBackBytes_{0};  // 0: never hold back
  std::size_t kernelUnsent_ = 0;               // as last asked of the connection; 0: its own
};

}  // namespace orvalith
