// System audio while any stream runs: capture, 10 ms Opus frames, audio packets.
#include <chrono>
#include <vector>

#include "app/app_state.h"
#include "engine/audio_packetizer.h"
#include "engine/blocking_call.h"
#include "engine/stream_orchestrator.h"
#include "support/logger.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

constexpr double kAudioWarmUpSeconds = 0.1;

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
                          packetizer = std::make_shared<AudioPacketizer>(audioSequence_),
                          startTime = 0.0](std::span<const std::byte> bytes, int, int) mutable {
    const auto opus = weakEncoder.lock();
    if (!opus) return;
    const double now = steadySeconds();
    if (startTime == 0) startTime = now;
    if (now - startTime < kAudioWarmUpSeconds) return;
    packetizer->push(bytes, *opus, [&server](std::vector<std::uint8_t> packet) {
      if (server) server->sendAudioFrame(std::move(packet));
    });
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
