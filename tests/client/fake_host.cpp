/*
 * Runs a loopback fake host for client tests. The constructor wires signaling callbacks, two
 * counting data servers and an input server onto one event-loop group, then starts all four on
 * ports the system picks. Starting a stream for a known window spawns a thread. That thread waits
 * for the client's data connections, sends a stream_config and scripted H.264 packets, and sends
 * one run of Opus packets per host. Callback threads and test threads share state through mutex_,
 * and changed_ wakes waiters when a data client connects or an input event arrives. The destructor
 * joins the stream threads before it stops the servers.
 */
#include "fake_host.h"

#include <opus/opus.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "h264_test_stream.h"

namespace orvalith::testing {

FakeHost::FakeHost(FakeHostScript script) : script_(script) {
  SignalingServer::Options options;
  // Port 0 lets the system pick a free port; the port accessors report the one chosen.
  options.port = 0;
  options.hostName = "Fake Host";
  signaling_ = std::make_shared<SignalingServer>(group_, options);
  // The data servers and the input server accept a connection only from an address the signaling
  // server already trusts.
  auto peerCheck = [this](const boost::asio::ip::address& address) {
    return signaling_->hasTrustedPeer(address);
  };
  // Builds hooks that bump the given counter under mutex_ and wake waitForDataClients; the counter
  // is captured by reference, so it must be a member that outlives the servers.
  auto counting = [this](int& counter) {
    DataServer::Hooks hooks;
    hooks.onConnected = [this, &counter](DataConnection&) {
      std::lock_guard lock(mutex_);
      ++counter;
      changed_.notify_all();
    };
    return hooks;
  };
  video_ = std::make_shared<DataServer>(group_, DataServer::Config{"Video", 0, {}, false},
                                        peerCheck, counting(videoClients_));
  audio_ = std::make_shared<DataServer>(group_, DataServer::Config{"Audio", 0, {}, false},
                                        peerCheck, counting(audioClients_));
  input_ = std::make_shared<InputServer>(group_, 0, peerCheck);

  // Answers every window list request with two visible 64x48 windows that differ only in id and
  // title.
  signaling_->onWindowListRequest = [](SignalingServer::WindowListCompletion completion) {
    WindowInfo window;
    window.id = kWindowId;
    window.title = "Fake Test Window";
    window.processName = "fake-app";
    window.className = "FakeApp";
    window.width = 64;
    window.height = 48;
    window.isVisible = true;
    WindowInfo second = window;
    second.id = kSecondWindowId;
    second.title = "Fake Second Window";
    completion({window, second});
  };
  signaling_->onStreamStart = [this](std::uint32_t windowId, std::uint8_t streamId,
                                     std::optional<StreamStartMessage>) {
    // Any id other than the two fake windows gets a 404 error and no stream.
    if (windowId != kWindowId && windowId != kSecondWindowId) {
      signaling_->sendJSON(ErrorMessage{"error", 404, "Window not found"});
      return;
    }
    std::lock_guard lock(mutex_);
    // Streaming runs on its own thread so the signaling callback returns at once; the thread is
    // kept so the destructor can join it.
    threads_.emplace_back([this, streamId, windowId] { stream(streamId, windowId); });
  };
  signaling_->onStreamStop = [this](std::uint8_t streamId) {
    std::lock_guard lock(mutex_);
    stopped_.push_back(streamId);
  };
  signaling_->onKeyframeRequest = [this](std::uint8_t) {
    std::lock_guard lock(mutex_);
    ++keyframeRequests_;
  };
  signaling_->onWindowResize = [this](std::uint8_t streamId, std::uint32_t windowId,
                                      std::uint32_t width, std::uint32_t height) {
    {
      std::lock_guard lock(mutex_);
      // The resize is recorded before the reply is sent, so a test that has seen window_resized
      // also finds resize() set.
      resize_ = Resize{streamId, windowId, width, height};
    }
    // The reply rounds each side up to a multiple of 16, so 1000x700 comes back as 1008x704; the
    // last field is true only for kWindowId.
    signaling_->sendJSON(WindowResizedMessage{"window_resized", streamId, windowId,
                                              (width + 15) / 16 * 16, (height + 15) / 16 * 16,
                                              windowId == kWindowId});
  };
  input_->onInputEvent = [this](const InputEvent& event) {
    std::lock_guard lock(mutex_);
    inputEvents_.push_back(event);
    changed_.notify_all();
  };
  // All four start calls run before any error is checked; the first failure throws from the
  // constructor.
  for (auto error : {signaling_->start(), video_->start(), audio_->start(), input_->start()}) {
    if (error) throw std::runtime_error("fake host cannot listen: " + error.message());
  }
}

FakeHost::~FakeHost() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out under the lock and joined without it, because stream threads take
    // mutex_ themselves.
    threads.swap(threads_);
  }
  // Joining before stopping lets every stream thread finish sending while the servers are still
  // running.
  for (auto& thread : threads) thread.join();
  signaling_->stop();
  video_->stop();
  audio_->stop();
  input_->stop();
  group_.shutdownGracefully();
}

bool FakeHost::waitForDataClients() {
  // The client connects its channels before it asks for the stream, but the accepts may be
  // handled after the stream start; nothing may be sent before they are. Audio is optional
  // (--no-audio).
  std::unique_lock lock(mutex_);
  // Video is required: if no video client connects within 5 s, stream sends nothing.
  if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return videoClients_ > 0; })) {
    return false;
  }
  // The result of the audio wait is ignored, so a client without audio costs up to 5 s but still
  // gets video.
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return audioClients_ > 0; });
  return true;
}

void FakeHost::stream(std::uint8_t streamId, std::uint32_t windowId) {
  // With noFrames the stream still starts, but neither config nor packets are sent.
  if (!waitForDataClients() || script_.noFrames) return;
  H264TestStream encoder(64, 48);
  std::vector<TestAccessUnit> units;
  // One more picture than frames is encoded so that deltaFirst can drop the first unit and still
  // leave frames units; with the default 8 frames the greys run 60, 70, up to 140.
  for (int i = 0; i < script_.frames + 1; ++i) {
    const int luma = script_.alternate ? (i % 2 == 0 ? 16 : 235) : kFirstGrey + 10 * i;
    units.push_back(encoder.encode(static_cast<std::uint8_t>(luma)));
  }
  // The encoder makes only its first picture a key frame, so after this erase the first unit sent
  // is a delta frame.
  if (script_.deltaFirst) units.erase(units.begin());
  if (!script_.withoutConfig) {
    // SPS and PPS are read from the encoder, which holds them only after the encodes above.
    StreamConfigMessage config;
    config.windowId = windowId;
    config.streamId = streamId;
    config.width = 64;
    config.height = 48;
    config.sps = base64(encoder.sps());
    config.pps = base64(encoder.pps());
    config.targetBitrate = 2000;
    config.targetFps = 30;
    signaling_->sendJSON(config);
  }
  for (int i = 0; i < script_.frames; ++i) {
    // Sequence numbers stay equal to i, so skipping i == 4 leaves a gap between 3 and 5.
    if (script_.skipSequence && i == 4) continue;
    const auto& unit = units[static_cast<std::size_t>(i)];
    // With no connected video client the packet is dropped, not queued.
    if (auto channel = video_->clientChannel()) {
      // Timestamps step by 3000 per frame, which is one frame at 30 fps on a 90 kHz clock.
      channel->send(buildVideoPacket(streamId, static_cast<std::uint16_t>(i),
                                     static_cast<std::uint32_t>(i * 3000), unit.isKeyFrame,
                                     unit.bytes));
    }
  }

  {
    std::lock_guard lock(mutex_);
    // std::exchange sets the flag and returns its old value, so only the first stream thread to
    // reach this point sends audio.
    if (std::exchange(audioStarted_, true)) return;
  }
  int error = 0;
  OpusEncoder* opus = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  // Each packet covers 480 stereo frames of constant 0.25 on both channels, 10 ms at 48 kHz.
  std::vector<float> level(960, 0.25f);
  std::vector<std::uint8_t> packet(1500);
  // With the default 20 packets, sequence numbers run from 65530 to 65535 and then wrap to 0
  // through 13 after the 16-bit cast.
  for (int i = 0; i < script_.audioPackets; ++i) {
    const int n = opus_encode_float(opus, level.data(), 480, packet.data(), 1500);
    // opus_encode_float returns the packet length or a negative error; only packets longer than 3
    // bytes are sent.
    if (auto channel = audio_->clientChannel(); channel && n > 3) {
      // The host-wide audio counter does not start at 0 for a later client.
      channel->send(buildAudioPacket(static_cast<std::uint16_t>(65530 + i), wallClock90kHz(),
                                     std::span(packet.data(), static_cast<std::size_t>(n))));
    }
  }
  opus_encoder_destroy(opus);
}

std::vector<InputEvent> FakeHost::waitForInputEvents(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // After 5 s this returns whatever has arrived, even if that is fewer than count, so callers must
  // check the size.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return inputEvents_.size() >= count; });
  return inputEvents_;
}

int FakeHost::keyframeRequests() const {
  std::lock_guard lock(mutex_);
  return keyframeRequests_;
}

std::vector<std::uint8_t> FakeHost::stoppedStreams() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::optional<FakeHost::Resize> FakeHost::resize() const {
  std::lock_guard lock(mutex_);
  return resize_;
}

}  // namespace orvalith::testing
