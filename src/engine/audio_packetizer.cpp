#include "engine/audio_packetizer.h"

#include "transport/packet_formats.h"

namespace orvalith {

void AudioPacketizer::push(std::span<const std::byte> bytes, OrvalithOpusEncoder& encoder,
                           const std::function<void(std::vector<std::uint8_t>)>& onPacket) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  constexpr std::size_t kFrame = OrvalithOpusEncoder::kFrameBytes;
  std::size_t offset = 0;
  for (; pending_.size() - offset >= kFrame; offset += kFrame) {
    const auto opus = encoder.encodeFloat(std::span(pending_).subspan(offset, kFrame));
    if (!opus || opus->size() <= 3) continue;
    onPacket(buildAudioPacket(sequence_->fetch_add(1), wallClock90kHz(), *opus));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace orvalith
