/*
 * Keeps the streams and their encoders, the settings, and a LinkRateController that exists from
 * the first measurement of a client address until linkEnded. Each measurement updates the
 * controller, derives the hold-back threshold and the kernel's unsent limit from its rate, hands
 * out bitrate shares, and every tenth time builds a report; a log line may follow. Changes to
 * settings or streams recompute the ceiling and shares at once. All state changes happen under
 * `mutex_`, while the connection, logger and report callbacks are invoked after it is released.
 */
#include "engine/link_adaptation.h"

#include <fmt/format.h>

#include <cmath>

#include "support/logger.h"

namespace orvalith {
namespace {

// Reports go out with every tenth measurement: about once a second.
constexpr int kSamplesPerReport = 10;

double megabits(std::uint64_t bitsPerSecond) { return static_cast<double>(bitsPerSecond) / 1e6; }

}  // namespace

LinkAdaptation::LinkAdaptation(Connection connection,
                               std::function<void(const std::optional<LinkReport>&)> report)
    : connection_(std::move(connection)), report_(std::move(report)) {}

void LinkAdaptation::configure(const Settings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  if (controller_) controller_->setCeiling(ceiling());
  applyShares();
}

void LinkAdaptation::addStream(std::uint8_t streamId, const std::shared_ptr<VideoEncoder>& encoder,
                               std::uint64_t pixels) {
  std::lock_guard lock(mutex_);
  // Pixels are at least 1, so a stream always has a nonzero weight and the pixel sum in
  // applyShares is never zero while streams exist.
  streams_[streamId] = Stream{encoder, std::max<std::uint64_t>(pixels, 1)};
  if (controller_) controller_->setCeiling(ceiling());
  applyShares();
}

void LinkAdaptation::removeStream(std::uint8_t streamId, const VideoEncoder* encoder) {
  std::lock_guard lock(mutex_);
  const auto found = streams_.find(streamId);
  // A restart may have registered its new encoder under the same id already.
  if (found == streams_.end() || found->second.encoder.lock().get() != encoder) return;
  streams_.erase(found);
  if (controller_) controller_->setCeiling(ceiling());
  applyShares();
}

bool LinkAdaptation::holdsBackFrames() const {
  const std::size_t limit = holdBackBytes_.load(std::memory_order_relaxed);
  // Holds back only when a limit is set and the connection can report its waiting bytes.
  return limit > 0 && connection_.waitingBytes && connection_.waitingBytes() > limit;
}

void LinkAdaptation::linkSampled(const std::string& address, const LinkSample& sample) {
  std::optional<LinkReport> report;
  std::optional<std::string> change;
  std::optional<std::size_t> kernelUnsent;
  {
    std::lock_guard lock(mutex_);
    // A new client address starts a fresh controller at the current ceiling and resets the
    // counters and the logging state.
    if (!controller_ || address != address_) {
      kernelUnsent_ = 0;
      controller_.emplace(ceiling());
      address_ = address;
      samples_ = 0;
      loggedRate_ = 0;
      loggedAt_ = {};
      lowered_ = false;
    }
    controller_->update(sample);
    if (settings_.adaptive && settings_.fps > 0) {
      // At 20 Mbit/s and 60 fps a frame is about 41667 bytes, so frames are held back beyond about
      // 83333 waiting bytes and the kernel is asked to hold about 41667.
      const double frameBytes = static_cast<double>(controller_->rate()) / 8 / settings_.fps;
      holdBackBytes_.store(static_cast<std::size_t>(kWaitingFrames * frameBytes));
      const auto wanted = std::max(kLeastKernelUnsent, static_cast<std::size_t>(frameBytes));
      // Asked again only when it changed by a quarter: it costs the connection a system call.
      if (wanted * 4 < kernelUnsent_ * 3 || wanted * 4 > kernelUnsent_ * 5) {
        kernelUnsent = kernelUnsent_ = wanted;
      }
    } else {
      holdBackBytes_.store(0);
    }
    applyShares();
    if (++samples_ % kSamplesPerReport == 0) report = reportOf();
    change = changeToLog(sample.at);
  }
  if (kernelUnsent && connection_.limitKernelUnsent) connection_.limitKernelUnsent(*kernelUnsent);
  if (change) logger().info("{}", *change);
  if (report && report_) report_(report);
}

void LinkAdaptation::linkEnded() {
  {
    std::lock_guard lock(mutex_);
    if (!controller_) return;
    controller_.reset();
    address_.clear();
    holdBackBytes_.store(0);
    applyShares();
  }
  if (report_) report_(std::nullopt);
}

std::uint64_t LinkAdaptation::ceiling() const {
  // The per-stream target times the stream count, counting at least one: 10 Mbit/s with three
  // streams gives 30.
  return settings_.targetBitsPerSecond * std::max<std::size_t>(streams_.size(), 1);
}

void LinkAdaptation::applyShares() {
  // A stream whose encoder went without being removed (a stop that overtook its start) takes no
  // share and counts towards no ceiling.
  std::erase_if(streams_, [](const auto& entry) { return entry.second.encoder.expired(); });
  // When not limited, every encoder gets share 0.
  const bool limited = settings_.adaptive && controller_ && controller_->rate() < ceiling();
  std::uint64_t pixels = 0;
  for (const auto& [id, stream] : streams_) pixels += stream.pixels;
  for (const auto& [id, stream] : streams_) {
    const auto encoder = stream.encoder.lock();
    if (!encoder) continue;
    std::uint64_t share = 0;
    if (limited) {
      // With a rate of 24 Mbit/s and streams of 2 and 1 million pixels, the shares are 16 and 8
      // Mbit/s; at a 10 Mbit/s target the first becomes 0.
      share = static_cast<std::uint64_t>(static_cast<double>(controller_->rate()) *
                                         static_cast<double>(stream.pixels) /
                                         static_cast<double>(pixels));
      if (share >= settings_.targetBitsPerSecond) share = 0;  // its own rate is the lower one
    }
    // Under the lock, so that shares reach the encoders in the order they were decided. The
    // encoder takes only a lock of its own and never calls back.
    encoder->limitBitrate(share);
  }
}

LinkReport LinkAdaptation::reportOf() const {
  LinkReport report;
  report.clientAddress = address_;
  // Needs `controller_`; it is called only from linkSampled, after the controller has been
  // created.
  report.linkBitsPerSecond = controller_->deliveredBitsPerSecond();
  report.targetBitsPerSecond = ceiling();
  report.adaptive = settings_.adaptive;
  report.videoBitsPerSecond = settings_.adaptive ? controller_->rate() : ceiling();
  return report;
}

std::optional<std::string> LinkAdaptation::changeToLog(std::chrono::steady_clock::time_point now) {
  if (!settings_.adaptive) return std::nullopt;
  const std::uint64_t rate = controller_->rate();
  const std::uint64_t target = ceiling();
  const double link = megabits(controller_->deliveredBitsPerSecond());
  if (rate >= target) {
    // The "back at target" line is written only after a lowering was logged.
    if (!lowered_) return std::nullopt;
    lowered_ = false;
    loggedRate_ = rate;
    loggedAt_ = now;
    return fmt::format(
        "Video to {} is back at its target of {:.1f} Mbit/s (the link carries {:.1f})", address_,
        megabits(target), link);
  }
  // Against a 30 Mbit/s target with nothing logged yet, a rate of 25 (change 5, not above 6) is
  // not logged, but 23 is, and it becomes the new base.
  const std::uint64_t base = loggedRate_ > 0 ? loggedRate_ : target;
  const double change = std::abs(static_cast<double>(rate) - static_cast<double>(base));
  if (change <= static_cast<double>(base) * kLoggedChange) return std::nullopt;
  // The default time point marks that nothing has been logged, so the first change is never
  // delayed.
  if (loggedAt_ != std::chrono::steady_clock::time_point{} && now - loggedAt_ < kLogInterval) {
    return std::nullopt;
  }
  lowered_ = true;
  loggedRate_ = rate;
  loggedAt_ = now;
  return fmt::format("Video to {} {} to {:.1f} of {:.1f} Mbit/s: the link carries {:.1f} Mbit/s",
                     address_, rate < base ? "lowered" : "raised", megabits(rate), megabits(target),
                     link);
}

}  // namespace orvalith
