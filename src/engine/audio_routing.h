#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/audio_packetizer.h"
#include "media/audio_capture.h"
#include "media/opus_encoder.h"
#include "support/blocking_pool.h"

namespace orvalith {

// The system audio while any stream runs: capture, 10 ms Opus frames, audio packets handed to
// `sendPacket` on the audio thread. Main thread only; the blocking steps run on the blocking pool.
class AudioRouting {
 public:
  using PacketSink = std::function<void(std::vector<std::uint8_t> packet)>;

  // `source` null: there is no system audio and `start` does nothing.
  AudioRouting(std::shared_ptr<AudioSource> source, PacketSink sendPacket);
  AudioRouting(const AudioRouting&) = delete;
  AudioRouting& operator=(const AudioRouting&) = delete;

  bool isRunning() const { return capture_ != nullptr; }

  // Starts the capture unless it runs or is being started. `stillWanted` is asked once the start
  // is done: the last stream may have stopped meanwhile, and then the capture stops again.
  boost::asio::awaitable<void> start(BlockingPool& pool, const std::function<bool()>& stillWanted);
  // `keepEncoder`: the Opus encoder stays allocated while the host serves.
  boost::asio::awaitable<void> stop(BlockingPool& pool, bool keepEncoder);

 private:
  std::shared_ptr<AudioSource> source_;
  PacketSink sendPacket_;
  std::shared_ptr<AudioCapture> capture_;
  bool starting_ = false;
  std::shared_ptr<OrvalithOpusEncoder> encoder_;
  // Host-wide and never reset; only the audio thread advances it while audio runs.
  std::shared_ptr<AudioPacketizer::Sequence> sequence_ =
      std::make_shared<AudioPacketizer::Sequence>(0);
};

}  // namespace orvalith
