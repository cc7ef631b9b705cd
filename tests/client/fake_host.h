#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "signaling/signaling_server.h"
#include "support/event_loop_group.h"
#include "transport/data_server.h"
#include "transport/input_server.h"
#include "transport/packet_formats.h"

namespace orvalith::testing {

// What the fake engine does wrong (or right) when a stream starts.
struct FakeHostScript {
  int frames = 8;
  bool deltaFirst = false;     // the first packet sent is a delta frame
  bool skipSequence = false;   // sequence 4 is never sent
  bool withoutConfig = false;  // no "stream_config" at all
  bool noFrames = false;       // the stream starts but nothing is encoded
  bool alternate = false;      // pictures alternate black and white instead of grey steps
  int audioPackets = 20;
};

// A host on loopback made of the real signaling server and input server, plain data servers for
// video and audio, and a scripted engine that streams a 64x48 x264 picture per window (two
// windows) and one Opus tone.
// Every port is picked by the system.
class FakeHost {
 public:
  static constexpr std::uint32_t kWindowId = 42;
  static constexpr std::uint32_t kSecondWindowId = 43;  // "Fake Second Window"
  static constexpr std::uint8_t kFirstGrey = 60;        // picture i is grey kFirstGrey + 10 * i

  explicit FakeHost(FakeHostScript script = {});
  ~FakeHost();

  std::uint16_t signalingPort() const { return signaling_->port(); }
  std::uint16_t videoPort() const { return video_->port(); }
  std::uint16_t audioPort() const { return audio_->port(); }
  std::uint16_t inputPort() const { return input_->port(); }

  struct Resize {
    std::uint8_t streamId;
    std::uint32_t windowId, width, height;
  };
  // The input events received once there are `count` of them, or after 5 s.
  std::vector<InputEvent> waitForInputEvents(std::size_t count) const;
  int keyframeRequests() const;
  std::vector<std::uint8_t> stoppedStreams() const;
  std::optional<Resize> resize() const;

 private:
  void stream(std::uint8_t streamId, std::uint32_t windowId);
  bool waitForDataClients();

  FakeHostScript script_;
  EventLoopGroup group_{2};
  std::shared_ptr<SignalingServer> signaling_;
  std::shared_ptr<DataServer> video_;
  std::shared_ptr<DataServer> audio_;
  std::shared_ptr<InputServer> input_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int videoClients_ = 0;
  int audioClients_ = 0;
  std::vector<InputEvent> inputEvents_;
  bool audioStarted_ = false;  // one audio sequence however many streams run
  int keyframeRequests_ = 0;
  std::vector<std::uint8_t> stopped_;
  std::optional<Resize> resize_;
  std::vector<std::thread> threads_;
};

}  // namespace orvalith::testing
