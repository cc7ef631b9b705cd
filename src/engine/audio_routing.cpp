#include "engine/audio_routing.h"

#include <chrono>
#include <optional>
#include <string>

#include "support/blocking_call.h"
#include "support/logger.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

// The first moments of a capture carry what the server had buffered before the stream.
constexpr double kAudioWarmUpSeconds = 0.1;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

AudioRouting::AudioRouting(std::shared_ptr<AudioSource> source, PacketSink sendPacket)
    : source_(std::move(source)), sendPacket_(std::move(sendPacket)) {}

asio::awaitable<void> AudioRouting::start(BlockingPool& pool,
                                          const std::function<bool()>& stillWanted) {
  if (!source_ || capture_ || starting_) co_return;
  starting_ = true;
  struct Done {
    bool& starting;
    ~Done() { starting = false; }
  } done{starting_};

  auto capture = std::make_shared<AudioCapture>(source_);
  std::shared_ptr<OrvalithOpusEncoder> encoder;
  try {
    encoder = std::make_shared<OrvalithOpusEncoder>();
  } catch (const std::exception& error) {
    logger().error("Failed to start audio: {}", error.what());
    co_return;
  }
  capture->onAudioData = [weakEncoder = std::weak_ptr(encoder), sendPacket = sendPacket_,
                          packetizer = std::make_shared<AudioPacketizer>(sequence_),
                          startTime = 0.0](std::span<const std::byte> bytes, int, int) mutable {
    const auto opus = weakEncoder.lock();
    if (!opus) return;
    const double now = steadySeconds();
    if (startTime == 0) startTime = now;
    if (now - startTime < kAudioWarmUpSeconds) return;
    packetizer->push(bytes, *opus, sendPacket);
  };

  std::optional<std::string> failure;
  try {
    const auto startCapture = [capture] { capture->startCapture(); };
    co_await blockingCall(pool, startCapture);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    logger().error("Failed to start audio: {}", *failure);
    co_return;
  }
  if (!capture->isCapturing()) co_return;  // the capture said why
  if (!stillWanted()) {
    const auto stopCapture = [capture] { capture->stopCapture(); };
    co_await blockingCall(pool, stopCapture);
    co_return;
  }
  capture_ = capture;
  encoder_ = encoder;
  logger().info("Audio capture + Opus encoding started");
}

asio::awaitable<void> AudioRouting::stop(BlockingPool& pool, bool keepEncoder) {
  if (const auto capture = std::exchange(capture_, nullptr)) {
    const auto stopCapture = [capture] { capture->stopCapture(); };
    co_await blockingCall(pool, stopCapture);
  }
  if (!keepEncoder) encoder_.reset();
}

}  // namespace orvalith
