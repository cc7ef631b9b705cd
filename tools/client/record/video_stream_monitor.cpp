/*
 * Checks one video stream's packets against its stream_config messages and decides when each
 * packet may be decoded. onVideoPacket accepts a packet at once, or parks it while no
 * configuration is known, while earlier packets are still parked, or when a sequence 0 key frame
 * looks like a restart whose configuration has not arrived yet. onStreamConfig releases parked
 * packets in arrival order, and so does onTime once the grace has passed. accept checks sequence
 * continuity, switches to a pending configuration at its restart key frame, validates the access
 * unit and updates the counters behind the rate getters.
 */
#include "record/video_stream_monitor.h"

#include <fmt/format.h>

#include "codec/base64.h"
#include "session/annex_b.h"
#include "session/protocol_error.h"

namespace orvalith {
namespace {

// Packets held while the configuration has not arrived; past this the stream is broken anyway.
constexpr std::size_t kMaxHeldPackets = 256;

// Invalid Base64 never matches. The four-iterator std::equal also requires equal lengths.
bool sameUnit(std::span<const std::uint8_t> unit, const std::string& base64) {
  const auto decoded = decodeBase64(base64);
  return decoded && std::equal(unit.begin(), unit.end(), decoded->begin(), decoded->end());
}

}  // namespace

VideoStreamMonitor::VideoStreamMonitor(std::uint8_t streamId, Clock::duration configGrace)
    : streamId_(streamId), configGrace_(configGrace) {}

void VideoStreamMonitor::addViolation(std::string description) {
  violations_.push_back(std::move(description));
}

std::vector<ReceivedVideoPacket> VideoStreamMonitor::onStreamConfig(
    const StreamConfigMessage& config) {
  ++configs_;
  // These checks only record violations; the configuration is used either way.
  if (config.codec != "video/avc") {
    addViolation(
        fmt::format("stream_config has codec \"{}\", expected \"video/avc\"", config.codec));
  }
  const auto sps = decodeBase64(config.sps);
  const auto pps = decodeBase64(config.pps);
  if (!sps || sps->empty() || nalType(*sps) != kNalSps) {
    addViolation("stream_config carries no valid Base64 SPS");
  }
  if (!pps || pps->empty() || nalType(*pps) != kNalPps) {
    addViolation("stream_config carries no valid Base64 PPS");
  }
  if (config.width == 0 || config.height == 0 || config.width % 16 != 0 ||
      config.height % 16 != 0) {
    addViolation(fmt::format("stream_config size {}x{} is not a positive multiple of 16",
                             config.width, config.height));
  }

  // Only the first configuration, arriving before any packet was accepted, takes effect at once.
  // Any later one waits in pendingConfig_ until accept sees its restart key frame.
  if (!lastSequence_ && !activeConfig_) {
    activeConfig_ = config;
  } else {
    // A resize: the packets after it restart at sequence 0 with a key frame.
    pendingConfig_ = config;
  }
  return releaseHeld();
}

std::vector<ReceivedVideoPacket> VideoStreamMonitor::onVideoPacket(ReceivedVideoPacket packet,
                                                                   Clock::time_point at) {
  // A key frame at sequence 0 after, say, 57 is held as a restart whose configuration may still be
  // on its way. After 65535, sequence 0 is simply the next one, so it is not held.
  const bool restartAhead = lastSequence_ && !pendingConfig_ && packet.isKeyFrame() &&
                            packet.header.sequence == 0 &&
                            static_cast<std::uint16_t>(*lastSequence_ + 1) != 0;
  // Once configMissing_ is set, packets without a configuration are no longer held, so they pass
  // straight through.
  if (!held_.empty() || (!hasConfig() && !configMissing_) || restartAhead) {
    held_.push_back(Held{std::move(packet), at});
    // The 257th held packet forces a release as if the grace had expired.
    if (held_.size() > kMaxHeldPackets) return releaseHeld(true);
    return {};
  }
  std::vector<ReceivedVideoPacket> ready;
  accept(packet, at);
  ready.push_back(std::move(packet));
  return ready;
}

std::vector<ReceivedVideoPacket> VideoStreamMonitor::onTime(Clock::time_point now) {
  // The grace is measured from the oldest held packet. With the default 500 ms, packets are
  // released at the first call later than 500 ms after it arrived.
  if (held_.empty() || now - held_.front().at <= configGrace_) return {};
  return releaseHeld(true);
}

std::vector<ReceivedVideoPacket> VideoStreamMonitor::releaseHeld(bool expired) {
  if (held_.empty()) return {};
  // The violation is recorded only when there is still no configuration. A held restart released
  // this way shows up as a gap in accept instead.
  if (expired && !hasConfig()) {
    configMissing_ = true;
    addViolation(
        fmt::format("video packet with sequence {} arrived without a stream_config before it",
                    held_.front().packet.header.sequence));
  }
  // A restart whose configuration never came shows as a sequence gap in accept.
  std::vector<ReceivedVideoPacket> ready;
  while (!held_.empty()) {
    accept(held_.front().packet, held_.front().at);
    ready.push_back(std::move(held_.front().packet));
    held_.pop_front();
  }
  return ready;
}

void VideoStreamMonitor::accept(ReceivedVideoPacket& packet, Clock::time_point at) {
  const std::uint16_t sequence = packet.header.sequence;
  const bool key = packet.isKeyFrame();
  if (!lastSequence_) {
    if (!key)
      addViolation(fmt::format("first video packet (sequence {}) is not a key frame", sequence));
    if (sequence != 0) {
      addViolation(fmt::format("first video packet has sequence {}, expected 0", sequence));
    }
  } else if (pendingConfig_ && sequence == 0 && key) {
    // A moved-from optional still holds a value, so the reset is what clears the pending state.
    activeConfig_ = std::move(pendingConfig_);
    pendingConfig_.reset();
  } else {
    const auto expected = static_cast<std::uint16_t>(*lastSequence_ + 1);
    if (sequence != expected) {
      gaps_.push_back(SequenceGap{frames_, expected, sequence});
      addViolation(fmt::format("video sequence gap: expected {}, received {}", expected, sequence));
    }
  }
  // The sequence is updated even after a gap, so later packets are measured from the one received.
  lastSequence_ = sequence;

  // A failed check becomes a violation, and the packet is still counted below.
  try {
    checkAccessUnit(packet.accessUnit, key);
    if (key) checkParameterSets(packet);
  } catch (const ProtocolError& error) {
    addViolation(fmt::format("video packet with sequence {}: {}", sequence, error.what()));
  }

  ++frames_;
  if (key) ++keyFrames_;
  payloadBytes_ += packet.accessUnit.size();
  if (!firstAt_) firstAt_ = at;
  lastAt_ = at;
}

void VideoStreamMonitor::checkParameterSets(const ReceivedVideoPacket& packet) {
  if (!activeConfig_) return;
  const auto units = splitAnnexB(packet.accessUnit);
  // The first two units of a key frame are taken as the SPS and then the PPS.
  if (units.size() < 2) return;  // checkAccessUnit has already said so
  if (!sameUnit(units[0], activeConfig_->sps)) {
    throw ProtocolError("key frame's SPS differs from the one in stream_config");
  }
  if (!sameUnit(units[1], activeConfig_->pps)) {
    throw ProtocolError("key frame's PPS differs from the one in stream_config");
  }
}

// N frames span N-1 intervals between the first and last arrival. payloadBytes_ includes the first
// frame's bytes too.
double VideoStreamMonitor::framesPerSecond() const {
  if (frames_ < 2 || !firstAt_) return 0;
  const double seconds = std::chrono::duration<double>(lastAt_ - *firstAt_).count();
  return seconds > 0 ? static_cast<double>(frames_ - 1) / seconds : 0;
}

double VideoStreamMonitor::bitsPerSecond() const {
  if (frames_ < 2 || !firstAt_) return 0;
  const double seconds = std::chrono::duration<double>(lastAt_ - *firstAt_).count();
  return seconds > 0 ? static_cast<double>(payloadBytes_) * 8 / seconds : 0;
}

}  // namespace orvalith
