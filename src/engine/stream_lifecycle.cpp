// Starting, feeding and stopping one stream.
#include <fmt/format.h>
#include <malloc.h>

#include "app/app_state.h"
#include "engine/blocking_call.h"
#include "engine/stream_orchestrator.h"
#include "media/icon_encoder.h"
#include "support/logger.h"
#include "transport/packet_formats.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

// Formats each byte as two lowercase hex digits, separated by single spaces: {0x67, 0x4d} gives
// "67 4d", and an empty span gives an empty string. It is used only to log SPS, PPS and the first
// bytes of frames.
std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

}  // namespace

asio::awaitable<void> StreamOrchestrator::startStream(std::uint32_t windowId,
                                                      std::uint8_t streamId) {
  // The strong reference keeps the orchestrator alive across every suspension below, even if its
  // owner lets go of it meanwhile.
  const auto self = shared_from_this();
  // Kept as a lambda so the same lookup can run again on the blocking pool once capture has
  // started, to find the application to focus.
  const auto find = [this, windowId] { return windowEnumerator_.findSCWindow(windowId); };
  std::optional<SCWindow> window;
  try {
    window = co_await blockingCall(blockingPool_, find);
  } catch (const std::exception& error) {
    logger().error("Failed to start stream for window {}: {}", windowId, error.what());
    sendError(500, fmt::format("Stream start failed: {}", error.what()));
    co_return;
  }
  if (!window) {
    logger().error("Window not found: {}", windowId);
    sendError(404, "Window not found");
    co_return;
  }

  const std::uint32_t targetFps = appState_.settings().targetFps();
  const std::uint32_t targetBitrate = appState_.settings().targetBitrate();
  StreamSession session = newSession(streamId, *window);
  // A window without an owning application gets owner 0.
  session.ownerPID = window->owningApplication ? window->owningApplication->processID : 0;
  session.windowTitle = window->title.value_or("");
  try {
    // The encoder is set up at the 16-aligned size from newSession, not at the capture size.
    session.encoder->setup(static_cast<int>(session.encoderWidth),
                           static_cast<int>(session.encoderHeight), static_cast<int>(targetFps),
                           targetBitrate);
  } catch (const std::exception& error) {
    logger().error("Failed to start stream for window {}: {}", windowId, error.what());
    sendError(500, fmt::format("Stream start failed: {}", error.what()));
    co_return;
  }
  // The flag starts unset and is shared with the encoded-frame hook. It must exist before
  // installEncodedFrameHook copies it, so that the first keyframe with SPS and PPS sends
  // stream_config.
  session.configSent = std::make_shared<AtomicFlag>();

  // The counter can hand out an id that is still registered: that old stream must not keep
  // running unseen.
  if (activeStreams_.contains(streamId)) co_await stopStream(streamId);

  // The session is moved into the map. `registered` refers to the map entry, which stays valid
  // only until something erases it, such as a stop during a later await.
  auto& registered = activeStreams_[streamId] = std::move(session);
  appState_.setActiveStreamCount(static_cast<int>(activeStreams_.size()));
  appState_.resetStats();

  installEncodedFrameHook(registered, targetBitrate, targetFps, EncoderRole::initial);
  // The keyframe flag must be created before installFrameHook, because that hook copies this
  // pointer by value.
  registered.keyframeFlag = std::make_shared<AtomicFlag>();
  installFrameHook(registered, appState_.settings().sharpeningEnabled());

  // Local copies keep the capture and encoder reachable for error handling even if the map entry
  // is erased while the capture starts.
  const auto capture = registered.capture;
  const auto encoder = registered.encoder;
  std::optional<std::string> captureFailure;
  try {
    const auto start = [capture, targetFps] { capture->startCapture(static_cast<int>(targetFps)); };
    co_await blockingCall(blockingPool_, start);
  } catch (const std::exception& error) {
    captureFailure = error.what();
  }
  if (captureFailure) {
    logger().error("Failed to start stream for window {}: {}", windowId, *captureFailure);
    sendError(500, fmt::format("Stream start failed: {}", *captureFailure));
    // A session that cannot capture would count as active for ever.
    const auto found = activeStreams_.find(streamId);
    // The session is erased only if the entry still holds this capture. A stop, or a new start
    // with the same id, during the await may have replaced it.
    if (found != activeStreams_.end() && found->second.capture == capture) {
      activeStreams_.erase(found);
      appState_.setActiveStreamCount(static_cast<int>(activeStreams_.size()));
    }
    // The encoder set up above is torn down on the pool whether or not the session was still
    // registered.
    const auto teardown = [encoder] { encoder->teardown(); };
    co_await blockingCall(blockingPool_, teardown);
    co_return;
  }

  // Bring the streamed application forward, so that input from the headset reaches it.
  if (focusManager_) {
    std::optional<SCWindow> current;
    try {
      // A failed lookup is ignored: focusing the application is best effort and does not fail the
      // start.
      current = co_await blockingCall(blockingPool_, find);
    } catch (const std::exception&) {
    }
    if (current && current->owningApplication) {
      focusManager_->focusWindow(current->owningApplication->bundleIdentifier);
    }
  }
  // Streams asked for together all register before the first gets here, so "the only stream"
  // may never hold: start audio unless it runs or is being started.
  if (!audioCapture_ && !audioStarting_) {
    // The flag is set before the await, so a second start arriving while audio starts does not
    // start it again.
    audioStarting_ = true;
    co_await startAudioCapture();
    audioStarting_ = false;
  }

  // The lookup runs again because a stop may have erased the session during any of the awaits
  // above.
  const auto* startedSession = this->session(streamId);
  if (!startedSession) co_return;  // stopped meanwhile
  logger().info("Stream {} started for window {} at {}x{} (capture: {}x{}, aligned to 16px)",
                streamId, windowId, startedSession->encoderWidth,
                startedSession->encoderHeight, startedSession->captureWidth,
                startedSession->captureHeight);
}

// Builds the session without registering it. The capture size truncates the frame and clamps
// negatives to 0, so 1280.6 by -2 gives 1280 by 0. The encoder size is that value passed through
// alignTo16.
StreamSession StreamOrchestrator::newSession(std::uint8_t streamId, const SCWindow& window) const {
  StreamSession session;
  session.streamId = streamId;
  session.windowId = window.windowID;
  session.windowFrame = window.frame;
  session.captureWidth = static_cast<std::uint32_t>(std::max(0.0, window.frame.width));
  session.captureHeight = static_cast<std::uint32_t>(std::max(0.0, window.frame.height));
  session.encoderWidth = alignTo16(session.captureWidth);
  session.encoderHeight = alignTo16(session.captureHeight);
  session.capture =
      std::make_shared<WindowCapture>(appState_.platform().captureService, window, streamId);
  session.encoder = std::make_shared<VideoEncoder>(streamId, appState_.platform().encoderFactory);
  return session;
}

void StreamOrchestrator::installFrameHook(StreamSession& session, bool sharpeningEnabled) {
  // With sharpening off, no sharpener is captured. Otherwise the stream shares the orchestrator's
  // current casProcessor_ and keeps it for as long as the hook lives.
  const std::shared_ptr<CASProcessor> sharpener = sharpeningEnabled ? casProcessor_ : nullptr;
  session.capture->onFrame = [weakEncoder = std::weak_ptr(session.encoder), sharpener,
                              keyframeFlag = session.keyframeFlag](
                                 const std::shared_ptr<PixelBuffer>& frame, std::uint32_t,
                                 std::uint32_t, double presentationTime) {
    // The encoder is held weakly, so frames that arrive after the session let go of the encoder
    // are dropped and do not keep the encoder alive.
    const auto encoder = weakEncoder.lock();
    if (!encoder) return;
    std::shared_ptr<const PixelBuffer> picture = frame;
    if (sharpener) {
      // If sharpening returns nothing, the unsharpened frame is encoded.
      if (auto sharpened = sharpener->process(frame)) picture = std::move(sharpened);
    }
    // The keyframe flag is tested and cleared on each frame, so a pending request forces a
    // keyframe on the next frame encoded.
    encoder->encode(std::move(picture), presentationTime, keyframeFlag->testAndClear());
  };
  // The desktop ended the capture (the window went away): the stream is over.
  const std::uint8_t streamId = session.streamId;
  const auto capture = std::weak_ptr(session.capture);
  // The error arrives off the main thread. The stop is handed to the main executor, and only weak
  // references are captured, so an ended capture cannot keep the orchestrator alive.
  session.capture->onError = [weak = weak_from_this(), streamId,
                              capture](const CaptureError& error) {
    logger().error("Capture of stream {} ended: {}", streamId, error.what());
    spawnOnMain(weak, [streamId, capture](std::shared_ptr<StreamOrchestrator> self) {
      return stopEndedCapture(std::move(self), streamId, capture);
    });
  };
}

asio::awaitable<void> StreamOrchestrator::stopEndedCapture(std::shared_ptr<StreamOrchestrator> self,
                                                           std::uint8_t streamId,
                                                           std::weak_ptr<WindowCapture> capture) {
  const StreamSession* current = self->session(streamId);
  // A resize or a new start may have replaced the capture meanwhile: that stream lives on.
  if (!current || current->capture != capture.lock()) co_return;
  co_await self->stopStream(streamId);
  logger().warning("Stream {} ended because its capture ended; {} stream(s) still active", streamId,
                   self->activeStreams_.size());
  // The client did not ask for this stop, so nobody else tells it.
  if (self->signalingServer_) self->signalingServer_->sendStreamStopped(streamId);
}

void StreamOrchestrator::installEncodedFrameHook(StreamSession& session,
                                                 std::uint32_t targetBitrate,
                                                 std::uint32_t targetFps, EncoderRole role) {
  // Per-encoder counters. They are shared through one heap object, so copies of the hook update
  // the same count and sequence.
  struct HookState {
    std::int64_t encodedFrames = 0;
    // The packet sequence is 16 bits and wraps from 65535 to 0.
    std::uint16_t sequence = 0;
  };
  session.encoder->setOnEncodedFrame(
      [weak = weak_from_this(), state = std::make_shared<HookState>(),
       streamId = session.streamId, windowId = session.windowId, width = session.encoderWidth,
       height = session.encoderHeight, targetBitrate, targetFps,
       signaling = signalingServer_, video = videoServer_, configSent = session.configSent,
       weakEncoder = std::weak_ptr(session.encoder), role](const EncodedVideoFrame& frame) {
        const auto self = weak.lock();
        if (!self) return;
        const std::size_t size = frame.data.size();
        const std::int64_t n = ++state->encodedFrames;
        const bool initial = role == EncoderRole::initial;
        // Logging is throttled: the initial encoder logs frames 1 to 10 and every 100th, and a
        // resize encoder logs frames 1 to 5 and every 100th.
        if (initial && (n <= 10 || n % 100 == 0)) {
          logger().info("Encoded frame #{}: {} bytes, keyframe={}", n, size, frame.isKeyFrame);
        } else if (!initial && (n <= 5 || n % 100 == 0)) {
          logger().info("Resize encoder frame #{}: {} bytes, keyframe={}", n, size,
                        frame.isKeyFrame);
        }
        const double latencyMs =
            std::chrono::duration<double, std::milli>(frame.latency).count();
        // The hook runs on the encoder's output thread, so the statistics are updated by a task
        // posted to the main thread.
        MainThread::post([weak, size, latencyMs] {
          if (auto orchestrator = weak.lock()) {
            orchestrator->appState_.recordFrame(static_cast<std::int64_t>(size), latencyMs);
          }
        });

        if (frame.isKeyFrame && !configSent->get()) {
          const auto encoder = weakEncoder.lock();
          const auto sps = encoder ? encoder->spsData() : std::nullopt;
          const auto pps = encoder ? encoder->ppsData() : std::nullopt;
          // If SPS or PPS is not available yet, the frame is dropped and configSent stays unset,
          // so the next keyframe tries again.
          if (!sps || !pps) return;
          if (initial) {
            logger().info("SPS ({} bytes): {}", sps->size(), hexBytes(*sps));
            logger().info("PPS ({} bytes): {}", pps->size(), hexBytes(*pps));
            logger().info("Sending stream_config: streamId={}, windowId={}, {}x{}", streamId,
                          windowId, width, height);
          } else {
            logger().info("Sending post-resize stream_config: {}x{}", width, height);
          }
          if (signaling) {
            StreamConfigMessage config;
            config.windowId = windowId;
            config.streamId = streamId;
            config.width = width;
            config.height = height;
            config.sps = IconEncoder::base64(*sps);
            config.pps = IconEncoder::base64(*pps);
            config.targetBitrate = targetBitrate;
            config.targetFps = targetFps;
            signaling->sendJSON(config);
          }
          configSent->set(true);
        }
        // Until stream_config has gone out, every frame is dropped, because the client cannot
        // decode without SPS and PPS.
        if (!configSent->get()) return;

        if (initial && (frame.isKeyFrame || n <= 5)) {
          logger().info("TX video: frame#{} keyframe={} size={} first_bytes=[{}]", n,
                        frame.isKeyFrame, size,
                        hexBytes(frame.data.first(std::min<std::size_t>(size, 32))));
        }
        // The sequence advances only for frames that are actually sent, not for dropped ones.
        auto packet = buildVideoPacket(streamId, state->sequence++, frame.timestamp,
                                       frame.isKeyFrame, frame.data);
        if (video) video->sendVideoFrame(std::move(packet));
      });
}

asio::awaitable<void> StreamOrchestrator::stopStream(std::uint8_t streamId) {
  const auto self = shared_from_this();
  const auto found = activeStreams_.find(streamId);
  if (found == activeStreams_.end()) co_return;
  {
    // The session is moved out and erased before the await, so lookups made meanwhile no longer
    // find it. It is destroyed at the end of this block, after capture and encoder have stopped.
    StreamSession session = std::move(found->second);
    activeStreams_.erase(found);
    const auto stop = [capture = session.capture, encoder = session.encoder] {
      // Capture stops before the encoder is torn down, so frames stop arriving before the encoder
      // goes.
      capture->stopCapture();
      encoder->teardown();
    };
    co_await blockingCall(blockingPool_, stop);
  }
  // The count is published after the blocking stop, which reflects any changes made during the
  // await.
  appState_.setActiveStreamCount(static_cast<int>(activeStreams_.size()));
  if (activeStreams_.empty()) {
    // Audio stops only when the last stream goes. The audio encoder is kept.
    co_await stopAudioCapture(/*keepEncoder=*/true);
    // Each stream's threads leave their freed buffers in malloc's per-thread arenas, which keep
    // them; hand them back to the system while the host idles, or every session ratchets up
    // the resident memory.
    const auto releaseFreedMemory = [] { malloc_trim(0); };
    // malloc_trim runs on the blocking pool rather than on the main executor.
    co_await blockingCall(blockingPool_, releaseFreedMemory);
  }
  logger().info("Stream {} stopped", streamId);
}

}  // namespace orvalith
