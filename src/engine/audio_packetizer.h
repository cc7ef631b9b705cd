#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "media/opus_encoder.h"

namespace orvalith {

// Cuts captured audio (interleaved float stereo, 48 kHz) into 10 ms frames, encodes each with
// Opus and builds the audio packets. Bytes short of a frame wait for the next delivery rather
// than being lost. Frames that encode to 3 bytes or fewer (silence) give no packet and use no
// sequence number. One thread at a time.
class AudioPacketizer {
 public:
  using Sequence = std::atomic<std::uint16_t>;

  // `sequence` is the host-wide audio counter; it outlives any one capture.
  explicit AudioPacketizer(std::shared_ptr<Sequence> sequence) : sequence_(std::move(sequence)) {}

  // Calls `onPacket` with each finished packet, in order.
  void push(std::span<const std::byte> bytes, OrvalithOpusEncoder& encoder,
            const std::function<void(std::vector<std::uint8_t> packet)>& onPacket);

 private:
  std::shared_ptr<Sequence> sequence_;
  std::vector<std::byte> pending_;
};

}  // namespace orvalith
