/*
 * Runs one H.264 session per `setup`. `encode` converts each BGRA frame on the caller's thread
 * into a recycled I420 picture and leaves it in a single waiting slot, replacing any older frame
 * there. The session's output thread takes the slot, encodes, converts the result to Annex B and
 * calls the encoded-frame hook. VideoEncoder and that thread share the Session by shared_ptr.
 * Session::mutex guards the slot, spare pictures, counters, hooks and parameter sets, while
 * `mutex_` guards the session pointer and the settings that outlive it. Once a second the thread
 * reviews load through a FrameRateGovernor.
 */
#include "media/video_encoder.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <string_view>
#include <thread>

#include "media/annex_b.h"
#include "media/bgra_to_i420.h"
#include "media/frame_rate_governor.h"
#include "support/logger.h"
#include "support/thread_name.h"

namespace orvalith {
namespace {

using SteadyClock = std::chrono::steady_clock;
// `review` acts at most once per this period and returns early while less time has passed since
// `periodStart`.
constexpr auto kReviewPeriod = std::chrono::seconds(1);
// Frames a period must bring, as a share of the rate, for the source to count as steady.
constexpr double kSteadyShare = 0.25;

// A converted frame waiting in the single slot for the output thread. `handedAt` later gives the
// delivered frame's latency.
struct WaitingFrame {
  std::unique_ptr<I420Picture> picture;
  std::uint32_t timestamp = 0;
  double presentationTime = 0;
  bool forceKeyframe = false;
  SteadyClock::time_point handedAt;  // when `encode` was called
};

// What the output thread remembers about a frame while the platform encoder holds it.
struct InFlight {
  std::uint32_t timestamp = 0;
  double presentationTime = 0;
  SteadyClock::time_point handedAt;
};

// Reads `presentationTime` as seconds since the steady clock's epoch. For example, 100.0 with
// `now` at 100.25 s gives 250 ms.
std::chrono::nanoseconds sincePresentation(double presentationTime, SteadyClock::time_point now) {
  const auto elapsed = now.time_since_epoch() - std::chrono::duration<double>(presentationTime);
  // A presentation time from another clock gives nonsense; report none rather than that.
  if (elapsed < SteadyClock::duration::zero() || elapsed > std::chrono::minutes(1)) return {};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

}  // namespace

// Shared by the encoder and its output thread, so that the thread can finish on its own when the
// last owner lets go of the encoder from inside the hook.
struct VideoEncoder::Session {
  std::uint8_t streamId = 0;
  int width = 0;
  int height = 0;
  H264ColorRange colorRange = H264ColorRange::limited;
  std::unique_ptr<H264Encoder> backend;  // used by the output thread only once it runs
  Clock clock;
  std::thread thread;

  std::mutex mutex;  // guards the fields below
  std::condition_variable wake;
  std::optional<WaitingFrame> waiting;
  std::vector<std::unique_ptr<I420Picture>> spare;  // converted into by `encode`, then handed over
  bool stopping = false;
  std::shared_ptr<const Hooks> hooks;
  std::optional<std::vector<std::uint8_t>> sps;
  std::optional<std::vector<std::uint8_t>> pps;

  // Running totals for the session: frames counted by `encode`, and frames replaced in the slot
  // before the thread took them. `review` and `deliver` read both under the mutex.
  std::uint64_t offered = 0;
  std::uint64_t replaced = 0;

  // Overwritten by `setup` from the settings. `encodeOne` forces a key frame by this interval only
  // while the rate is lowered.
  std::chrono::duration<double> keyFrameInterval{2.0};
  std::atomic<std::uint64_t> linkLimit{0};  // bit/s, as last asked for

  std::unique_ptr<I420Picture> takeSpare();
  void giveBack(std::unique_ptr<I420Picture> picture);

  static void run(const std::shared_ptr<Session>& session);
  void encodeOne(WaitingFrame& item);
  void deliver(const H264EncodedPicture& picture, SteadyClock::duration encodeTime);
  void review(SteadyClock::time_point now);

  // Output-thread state.
  std::int64_t nextFrameIndex = 0;
  // Metadata per frame index modulo 16. `deliver` finds an entry by the returned `frameIndex`, so
  // an entry is overwritten once 16 newer frames have been handed to the platform encoder.
  std::array<InFlight, 16> inFlight{};
  // The last parameter sets seen by the thread, kept so that `convertToAnnexB` can put them in
  // front of key frames. They are copied to `sps`/`pps` under the mutex.
  std::optional<std::vector<std::uint8_t>> threadSps;
  std::optional<std::vector<std::uint8_t>> threadPps;
  // Reused for every delivery; `EncodedVideoFrame::data` points into it, so it is valid only until
  // the next `deliver`.
  std::vector<std::uint8_t> annexB;
  // Engaged by `setup` before the thread starts; `encodeOne`, `deliver` and `review` dereference
  // it unchecked.
  std::optional<FrameRateGovernor> governor;
  bool loweredBefore = false;
  bool steadySource = false;           // as the platform encoder was last told
  bool keyFrameOwed = false;           // a forced key frame whose encode failed
  std::uint64_t appliedLinkLimit = 0;  // as the platform encoder was last told
  SteadyClock::time_point lastKeyFrame;
  SteadyClock::time_point periodStart;
  std::uint64_t offeredBefore = 0;  // counters at the start of the period
  std::uint64_t replacedBefore = 0;
  // Time spent in `backend->encode` since `periodStart`, failed attempts included; each review
  // resets it.
  SteadyClock::duration busy{};
};

// Reuses a picture returned by `giveBack` or left by a replaced frame. A new one at the session
// size is allocated only when none is spare, after the lock is released.
std::unique_ptr<I420Picture> VideoEncoder::Session::takeSpare() {
  {
    std::lock_guard lock(mutex);
    if (!spare.empty()) {
      auto picture = std::move(spare.back());
      spare.pop_back();
      return picture;
    }
  }
  return std::make_unique<I420Picture>(width, height);
}

void VideoEncoder::Session::giveBack(std::unique_ptr<I420Picture> picture) {
  std::lock_guard lock(mutex);
  spare.push_back(std::move(picture));
}

// Static and handed the shared_ptr, so the thread keeps the session alive after the encoder lets
// go of it. After the loop, pictures still held by the backend are flushed and delivered, then the
// backend is closed.
void VideoEncoder::Session::run(const std::shared_ptr<Session>& session) {
  session->periodStart = session->lastKeyFrame = session->clock();
  WaitingFrame item;
  for (;;) {
    {
      std::unique_lock lock(session->mutex);
      session->wake.wait(lock, [&] { return session->waiting || session->stopping; });
      // Leaves only when the slot is empty, so a frame waiting when `teardown` sets `stopping` is
      // still encoded.
      if (!session->waiting) break;
      item = std::move(*session->waiting);
      session->waiting.reset();
    }
    session->encodeOne(item);
    // The picture returns to the pool for `encode` to convert into again.
    session->giveBack(std::move(item.picture));
  }
  try {
    while (const auto picture = session->backend->flush()) session->deliver(*picture, {});
  } catch (const H264EncoderError& error) {
    logger().error("H.264 encode failed: {}", error.description());
  }
  session->backend->close();
}

void VideoEncoder::Session::encodeOne(WaitingFrame& item) {
  // The backend echoes this index as `frameIndex`, which `deliver` uses to find the frame's
  // metadata.
  const std::int64_t index = nextFrameIndex++;
  inFlight[static_cast<std::size_t>(index) % inFlight.size()] = {
      item.timestamp, item.presentationTime, item.handedAt};
  // `limitBitrate` may write `linkLimit` from any thread; only a changed value reaches the
  // backend. `appliedLinkLimit` is updated before the call, so a failed call is not retried until
  // the limit changes again.
  if (const std::uint64_t limit = linkLimit.load(); limit != appliedLinkLimit) {
    appliedLinkLimit = limit;
    try {
      backend->limitBitrate(limit);
    } catch (const H264EncoderError& error) {
      logger().warning("Encoder of stream {} could not follow the link's rate of {} bit/s: {}",
                       streamId, limit, error.description());
    }
  }
  const auto started = clock();
  // The platform counts its key-frame interval in frames, which at a lowered rate would stretch
  // it in time. Only then does the clock decide: a window that changes now and then must not get
  // a key frame (a whole new picture) with every change after a pause.
  const bool lowered = governor->fps() < governor->targetFps();
  // For example, with the governor at 15 fps against a 30 fps target and 2.1 s since the last key
  // frame, a key frame is forced.
  const bool forceKeyFrame =
      item.forceKeyframe || keyFrameOwed || (lowered && started - lastKeyFrame >= keyFrameInterval);
  std::optional<H264EncodedPicture> picture;
  // Cleared before the attempt; if `encode` throws, a forced key frame stays owed to the next
  // frame.
  keyFrameOwed = false;
  try {
    picture = backend->encode(*item.picture, index, forceKeyFrame);
  } catch (const H264EncoderError& error) {
    logger().error("H.264 encode failed: {}", error.description());
    keyFrameOwed = forceKeyFrame;
  }
  const auto finished = clock();
  busy += finished - started;
  if (picture) deliver(*picture, finished - started);
  review(finished);
}

void VideoEncoder::Session::deliver(const H264EncodedPicture& picture,
                                    SteadyClock::duration encodeTime) {
  // An empty payload delivers nothing and leaves `lastKeyFrame` and the parameter sets unchanged.
  if (picture.payload.empty()) return;
  if (picture.isKeyFrame) {
    // Timed at delivery rather than at the request, so the lowered-rate interval in `encodeOne`
    // counts from here.
    lastKeyFrame = clock();
    H264ParameterSets sets = backend->parameterSets();
    // A set the backend does not return keeps its previous value.
    if (sets.sps) threadSps = std::move(sets.sps);
    if (sets.pps) threadPps = std::move(sets.pps);
  }
  convertToAnnexB(picture.payload, threadSps, threadPps, picture.isKeyFrame, annexB);

  const InFlight& meta = inFlight[static_cast<std::size_t>(picture.frameIndex) % inFlight.size()];
  std::shared_ptr<const Hooks> currentHooks;
  EncodedVideoFrame frame{annexB, picture.isKeyFrame, meta.timestamp};
  {
    std::lock_guard lock(mutex);
    // Published only at key frames, so `spsData` and `ppsData` match a key frame already
    // delivered.
    if (picture.isKeyFrame) {
      sps = threadSps;
      pps = threadPps;
    }
    // `changeHooks` swaps the pointer rather than editing the Hooks, so this copy stays unchanged
    // while the hook runs outside the lock.
    currentHooks = hooks;
    frame.framesOffered = offered;
    frame.framesDropped = replaced;
  }
  if (!currentHooks->encodedFrame) return;
  const auto now = clock();
  // For example, a frame handed to `encode` at 10.000 s and delivered at 10.018 s has a latency of
  // 18 ms.
  frame.latency = now - meta.handedAt;
  frame.encodeTime = encodeTime;
  frame.pathLatency = sincePresentation(meta.presentationTime, now);
  frame.frameRate = governor->fps();
  currentHooks->encodedFrame(frame);
}

void VideoEncoder::Session::review(SteadyClock::time_point now) {
  if (now - periodStart < kReviewPeriod) return;
  std::uint64_t offeredNow = 0, replacedNow = 0;
  {
    std::lock_guard lock(mutex);
    offeredNow = offered;
    replacedNow = replaced;
  }
  EncoderLoad load;
  load.seconds = std::chrono::duration<double>(now - periodStart).count();
  // Differences of running totals; for example, 1200 offered before and 1260 now give 60 for the
  // period.
  load.offered = static_cast<int>(offeredNow - offeredBefore);
  load.replaced = static_cast<int>(replacedNow - replacedBefore);
  load.busySeconds = std::chrono::duration<double>(busy).count();
  periodStart = now;
  offeredBefore = offeredNow;
  replacedBefore = replacedNow;
  busy = {};

  const int before = governor->fps();
  const std::optional<int> fps = governor->review(load);
  // A video or a scroll brings a frame (nearly) every interval; a window at rest, typed into, a
  // few now and then.
  const bool steady = load.offered >= kSteadyShare * before * load.seconds;
  // The backend hears of a change in steadiness or rate; without a new rate it is given the
  // current one.
  if (steady != steadySource || fps) {
    steadySource = steady;
    const int rate = fps.value_or(before);
    try {
      backend->adaptToSource(rate, steady);
    } catch (const H264EncoderError& error) {
      logger().warning("Encoder of stream {} could not adapt its rate control to {} fps: {}",
                       streamId, rate, error.description());
    }
  }
  if (!fps) return;
  if (*fps > before) {
    logger().info("Encoder of stream {} has room again: capturing at {} fps", streamId, *fps);
  } else if (!loweredBefore) {
    loweredBefore = true;
    logger().warning(
        "Encoder of stream {} cannot keep up with {} fps at {}x{}: capturing at {} fps instead",
        streamId, before, width, height, *fps);
  } else {
    logger().info("Encoder of stream {} still behind: capturing at {} fps", streamId, *fps);
  }
  std::shared_ptr<const Hooks> currentHooks;
  {
    std::lock_guard lock(mutex);
    currentHooks = hooks;
  }
  if (currentHooks->frameRateChanged) currentHooks->frameRateChanged(*fps);
}

VideoEncoder::VideoEncoder(std::uint8_t streamId, EncoderFactory factory, Clock clock)
    : streamId_(streamId), factory_(std::move(factory)), clock_(std::move(clock)) {}

VideoEncoder::~VideoEncoder() { teardown(); }

int VideoEncoder::width() const {
  std::lock_guard lock(mutex_);
  return width_;
}

int VideoEncoder::height() const {
  std::lock_guard lock(mutex_);
  return height_;
}

void VideoEncoder::setOnEncodedFrame(EncodedFrameHook hook) {
  // The new hook goes into a copy of the hooks, so a delivery already running keeps the old set.
  changeHooks([&](Hooks& hooks) { hooks.encodedFrame = std::move(hook); });
}

void VideoEncoder::setOnFrameRateChanged(FrameRateHook hook) {
  changeHooks([&](Hooks& hooks) { hooks.frameRateChanged = std::move(hook); });
}

void VideoEncoder::limitBitrate(std::uint64_t bitsPerSecond) {
  std::lock_guard lock(mutex_);
  linkLimit_ = bitsPerSecond;
  // Stored on the encoder as well, so a later session starts with the same limit.
  if (session_) session_->linkLimit.store(bitsPerSecond);
}

void VideoEncoder::changeHooks(const std::function<void(Hooks&)>& change) {
  std::shared_ptr<const Hooks> changed;
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto copy = std::make_shared<Hooks>(*hooks_);
    change(*copy);
    hooks_ = changed = std::move(copy);
    session = session_;
  }
  // `mutex_` is released before the session lock is taken, so the two are never held together
  // here.
  if (!session) return;
  std::lock_guard lock(session->mutex);
  session->hooks = std::move(changed);
}

void VideoEncoder::setup(int width, int height, int fps, std::uint32_t bitrateKbps,
                         H264ColorRange colorRange) {
  {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
  }
  // Ends any previous session first: its thread encodes the waiting frame and flushes before a new
  // backend opens.
  teardown();

  H264EncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.bitrate = std::uint64_t{bitrateKbps} * 1000;
  // At most twice the average rate, over any second.
  settings.vbvMaxRate = 2 * settings.bitrate;
  settings.vbvBufferSize = settings.vbvMaxRate;
  settings.keyFrameInterval = 2.0;
  // For example, 30 fps gives a key frame every 60 frames, which is the 2 s interval at full rate.
  settings.keyFrameIntervalFrames = fps * 2;
  settings.colorRange = colorRange;

  // An empty factory, or one returning null, fails the setup like an open error, and no session is
  // left.
  auto backend = factory_ ? factory_() : nullptr;
  if (!backend) throw EncoderError::createSessionFailed("no H.264 encoder on this system");
  try {
    backend->open(settings);
  } catch (const H264EncoderError& error) {
    throw EncoderError::createSessionFailed(error.description());
  }

  const std::string_view backendName = backend->name();
  auto session = std::make_shared<Session>();
  session->streamId = streamId_;
  session->width = width;
  session->height = height;
  session->colorRange = colorRange;
  session->keyFrameInterval = std::chrono::duration<double>(settings.keyFrameInterval);
  session->backend = std::move(backend);
  session->clock = clock_;
  session->governor.emplace(fps);
  {
    std::lock_guard lock(mutex_);
    // Copied under `mutex_` before the thread starts, so the first frame already sees the current
    // hooks and limit.
    session->hooks = hooks_;
    session->linkLimit.store(linkLimit_);
  }
  session->thread = std::thread([session] {
    nameThisThread("orv-encoder");
    Session::run(session);
  });
  {
    std::lock_guard lock(mutex_);
    // Published only after the thread runs; until then `encode` finds no session and drops frames.
    session_ = session;
  }
  logger().info("H.264 encoder created ({}): {}x{} @ {}fps, {}kbps", backendName, width, height,
                fps, bitrateKbps);
  // The limit is 2560 × 1440 × 72 = 265,420,800 pixels/s. For example, 3840×2160 at 60 fps is
  // 497,664,000 and warns, while 1920×1080 at 60 does not.
  if (static_cast<double>(width) * height * fps > kRealTimePixelRate) {
    logger().warning(
        "Encoding {}x{} @ {}fps is beyond what this machine encodes in real time; the frame rate "
        "will be lowered to keep latency low",
        width, height, fps);
  }
}

std::shared_ptr<VideoEncoder::Session> VideoEncoder::currentSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void VideoEncoder::encode(const PixelBuffer& frame, double presentationTime, bool forceKeyframe) {
  const auto session = currentSession();
  if (!session || frame.width() <= 0 || frame.height() <= 0) return;
  const auto handedAt = session->clock();
  auto picture = session->takeSpare();
  // Converted outside any lock, so this work overlaps the output thread's encode.
  convertBgraToI420(frame, picture->planes(), session->colorRange);
  WaitingFrame next{std::move(picture), timestampFor(presentationTime), presentationTime,
                    forceKeyframe, handedAt};
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(session->mutex);
    // Teardown has begun: the picture returns to the pool and the frame is not counted as offered.
    if (session->stopping) {
      session->spare.push_back(std::move(next.picture));
      return;
    }
    ++session->offered;
    if (session->waiting) {
      // The key frame asked for with the replaced frame is still owed.
      next.forceKeyframe = next.forceKeyframe || session->waiting->forceKeyframe;
      session->spare.push_back(std::move(session->waiting->picture));
      // `dropped` holds the session's new total, used for the log below.
      dropped = ++session->replaced;
    }
    session->waiting = std::move(next);
  }
  session->wake.notify_one();
  // A frame now and then gives way during a long key frame; the governor warns when it is more.
  if (dropped == 1 || (dropped != 0 && dropped % 100 == 0)) {
    logger().info("Encoder of stream {} is behind: {} frames dropped (replaced by newer ones)",
                  session->streamId, dropped);
  }
}

void VideoEncoder::teardown() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    // Taken out under `mutex_`, so later `encode` calls find no session, and a second `teardown`
    // returns at once.
    session = std::move(session_);
    session_.reset();
  }
  if (!session) return;
  {
    std::lock_guard lock(session->mutex);
    session->stopping = true;
  }
  session->wake.notify_all();
  if (session->thread.get_id() == std::this_thread::get_id()) {
    // Called from inside the hook: the thread finishes the waiting frame and exits by itself.
    session->thread.detach();
  } else {
    session->thread.join();
  }
  // Read after the thread has ended or been detached, then added to the lifetime total.
  std::uint64_t replaced = 0;
  {
    std::lock_guard lock(session->mutex);
    replaced = session->replaced;
  }
  std::lock_guard lock(mutex_);
  droppedBefore_ += replaced;
}

std::optional<std::vector<std::uint8_t>> VideoEncoder::spsData() const {
  const auto session = currentSession();
  if (!session) return std::nullopt;
  std::lock_guard lock(session->mutex);
  return session->sps;
}

std::optional<std::vector<std::uint8_t>> VideoEncoder::ppsData() const {
  const auto session = currentSession();
  if (!session) return std::nullopt;
  std::lock_guard lock(session->mutex);
  return session->pps;
}

std::uint64_t VideoEncoder::droppedFrames() const {
  // Never the other way round: no session lock is held while this one is taken.
  std::lock_guard lock(mutex_);
  if (!session_) return droppedBefore_;
  std::lock_guard sessionLock(session_->mutex);
  return droppedBefore_ + session_->replaced;
}

// For example, 1.5 s gives 135000. 50000 s gives 4.5e9 ticks, whose low 32 bits are 4,500,000,000
// − 4,294,967,296 = 205,032,704.
std::uint32_t VideoEncoder::timestampFor(double presentationTime) {
  const double ticks = presentationTime * 90000.0;
  // Zero, negative and NaN times all give 0, since `!(ticks > 0)` is true for NaN.
  if (!(ticks > 0)) return 0;
  // 2^64 ticks and above cannot be converted to uint64_t, so they give 0 as well.
  if (ticks >= 18446744073709551616.0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
}

}  // namespace orvalith
