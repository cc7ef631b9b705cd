// System audio while any stream runs: capture, 10 ms Opus frames, audio packets.
#include <chrono>
#include <vector>

#include "app/app_state.h"
#include "engine/blocking_call.h"
#include "engine/stream_orchestrator.h"
#include "support/logger.h"
#include "transport/packet_formats.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

constexpr double kAudioWarmUpSeconds = 0.1;

// What one audio hook keeps between deliveries; touched only on the audio thread.
struct AudioHookState {
  double startTime = 0;
  std::vector<std::byte> pending;  // bytes short of a whole frame, carried to the next delivery
};

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

asio::awaitable<void> StreamOrchestrator::startAudioCapture() {
  const auto& source = appState_.platform().audioSource;
  if (!source) co_return;
  auto capture = std::make_shared<AudioCapture>(source);
  std::shared_ptr<OrvalithOpusEncoder> encoder;
  try {
    encoder = std::make_shared<OrvalithOpusEncoder>();
  } catch (const std::exception& error) {
    logger().error("Failed to start audio: {}", error.what());
    co_return;
  }

  capture->onAudioData = [weakEncoder = std::weak_ptr(encoder), server = audioServer_,
                          sequence = audioSequence_, state = std::make_shared<AudioHookState>()](
                             std::span<const std::byte> bytes, int, int) {
    const auto opus = weakEncoder.lock();
    if (!opus) return;
    const double now = steadySeconds();
    if (state->startTime == 0) state->startTime = now;
    if (now - state->startTime < kAudioWarmUpSeconds) return;

    // Deliveries need not be whole frames; what is left over waits for the next one instead
    // of being lost.
    state->pending.insert(state->pending.end(), bytes.begin(), bytes.end());
    std::size_t offset = 0;
    for (; state->pending.size() - offset >= OrvalithOpusEncoder::kFrameBytes;
         offset += OrvalithOpusEncoder::kFrameBytes) {
      const auto packet = opus->encodeFloat(
          std::span(state->pending).subspan(offset, OrvalithOpusEncoder::kFrameBytes));
      if (!packet || packet->size() <= 3) continue;  // silence: no packet, no sequence number
      auto audioPacket = buildAudioPacket(sequence->fetch_add(1), wallClock90kHz(), *packet);
      if (server) server->sendAudioFrame(std::move(audioPacket));
    }
    state->pending.erase(state->pending.begin(),
                         state->pending.begin() + static_cast<std::ptrdiff_t>(offset));
  };

  std::optional<std::string> failure;
  const auto start = [capture] { capture->startCapture(); };
  try {
    co_await blockingCall(blockingPool_, start);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    logger().error("Failed to start audio: {}", *failure);
    co_return;
  }
  if (!capture->isCapturing()) co_return;  // the capture said why
  if (activeStreams_.empty()) {
    // The last stream stopped while the capture was starting.
    const auto stop = [capture] { capture->stopCapture(); };
    co_await blockingCall(blockingPool_, stop);
    co_return;
  }
  audioCapture_ = capture;
  opusEncoder_ = encoder;
  logger().info("Audio capture + Opus encoding started");
}

asio::awaitable<void> StreamOrchestrator::stopAudioCapture(bool keepEncoder) {
  if (const auto capture = std::exchange(audioCapture_, nullptr)) {
    const auto stop = [capture] { capture->stopCapture(); };
    co_await blockingCall(blockingPool_, stop);
  }
  if (!keepEncoder) opusEncoder_.reset();
}

}  // namespace orvalith
