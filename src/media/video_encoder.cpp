#include "media/video_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <string_view>
#include <thread>

#include "media/annex_b.h"
#include "support/logger.h"
#include "support/thread_name.h"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;

struct QueuedFrame {
  std::shared_ptr<const PixelBuffer> frame;
  std::uint32_t timestamp = 0;
  bool forceKeyframe = false;
  Clock::time_point queuedAt;
};

// What the output thread remembers about a frame while the platform encoder holds it.
struct InFlight {
  std::uint32_t timestamp = 0;
  Clock::time_point queuedAt;
};

}  // namespace

// Shared by the encoder and its output thread, so that the thread can finish on its own when the
// last owner lets go of the encoder from inside the hook.
struct VideoEncoder::Session {
  std::uint8_t streamId = 0;
  std::unique_ptr<H264Encoder> backend;  // used by the output thread only once it runs
  std::thread thread;

  std::mutex mutex;  // guards the fields below
  std::condition_variable wake;
  std::vector<QueuedFrame> queue;
  bool stopping = false;
  std::shared_ptr<const EncodedFrameHook> hook;
  std::optional<std::vector<std::uint8_t>> sps;
  std::optional<std::vector<std::uint8_t>> pps;

  std::atomic<std::uint64_t> dropped{0};

  static void run(const std::shared_ptr<Session>& session);
  void encodeOne(QueuedFrame& item);
  void deliver(const H264EncodedPicture& picture);

  // Output-thread state.
  std::int64_t nextFrameIndex = 0;
  std::array<InFlight, 16> inFlight{};
  std::optional<std::vector<std::uint8_t>> threadSps;
  std::optional<std::vector<std::uint8_t>> threadPps;
  std::vector<std::uint8_t> annexB;
};

void VideoEncoder::Session::run(const std::shared_ptr<Session>& session) {
  QueuedFrame item;
  for (;;) {
    {
      std::unique_lock lock(session->mutex);
      session->wake.wait(lock, [&] { return !session->queue.empty() || session->stopping; });
      if (session->queue.empty()) break;
      item = std::move(session->queue.front());
      session->queue.erase(session->queue.begin());
    }
    session->encodeOne(item);
    item.frame.reset();  // back to its pool before waiting again
  }
  std::optional<H264EncodedPicture> picture;
  while (session->backend->flush(picture) == 0 && picture) session->deliver(*picture);
  session->backend->close();
}

void VideoEncoder::Session::encodeOne(QueuedFrame& item) {
  const std::int64_t index = nextFrameIndex++;
  inFlight[static_cast<std::size_t>(index) % inFlight.size()] = {item.timestamp, item.queuedAt};
  std::optional<H264EncodedPicture> picture;
  const int status = backend->encode(*item.frame, index, item.forceKeyframe, picture);
  if (status != 0) {
    logger().error("H.264 encode failed: {}", status);
    return;
  }
  if (picture) deliver(*picture);
}

void VideoEncoder::Session::deliver(const H264EncodedPicture& picture) {
  if (picture.payload.empty()) return;
  if (picture.isKeyFrame) {
    H264ParameterSets sets = backend->parameterSets();
    if (sets.sps) threadSps = std::move(sets.sps);
    if (sets.pps) threadPps = std::move(sets.pps);
  }
  convertToAnnexB(picture.payload, threadSps, threadPps, picture.isKeyFrame, annexB);

  const InFlight& meta = inFlight[static_cast<std::size_t>(picture.frameIndex) % inFlight.size()];
  std::shared_ptr<const EncodedFrameHook> currentHook;
  {
    std::lock_guard lock(mutex);
    if (picture.isKeyFrame) {
      sps = threadSps;
      pps = threadPps;
    }
    currentHook = hook;
  }
  if (!currentHook || !*currentHook) return;
  (*currentHook)(
      EncodedVideoFrame{annexB, picture.isKeyFrame, meta.timestamp, Clock::now() - meta.queuedAt});
}

VideoEncoder::VideoEncoder(std::uint8_t streamId, EncoderFactory factory)
    : streamId_(streamId), factory_(std::move(factory)) {}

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
  auto shared = std::make_shared<const EncodedFrameHook>(std::move(hook));
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    hook_ = shared;
    session = session_;
  }
  if (!session) return;
  std::lock_guard lock(session->mutex);
  session->hook = std::move(shared);
}

void VideoEncoder::setup(int width, int height, int fps, std::uint32_t bitrateKbps,
                         H264ColorRange colorRange) {
  {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
  }
  teardown();

  H264EncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.averageBitRate = std::uint64_t{bitrateKbps} * 1000;
  settings.maxDataRateBytes = std::uint64_t{bitrateKbps} * 2000;
  settings.dataRateWindowSeconds = 1.0;
  settings.maxKeyFrameInterval = fps * 2;
  settings.maxKeyFrameIntervalDuration = 2.0;
  settings.colorRange = colorRange;

  auto backend = factory_ ? factory_() : nullptr;
  if (!backend) throw EncoderError::createSessionFailed(-1);
  if (const int status = backend->open(settings); status != 0 || !backend->isOpen()) {
    throw EncoderError::createSessionFailed(status != 0 ? status : -1);
  }

  const std::string_view backendName = backend->name();
  auto session = std::make_shared<Session>();
  session->streamId = streamId_;
  session->backend = std::move(backend);
  session->queue.reserve(kMaxQueuedFrames + 1);
  {
    std::lock_guard lock(mutex_);
    session->hook = hook_;
  }
  session->thread = std::thread([session] {
    nameThisThread("orv-encoder");
    Session::run(session);
  });
  {
    std::lock_guard lock(mutex_);
    session_ = session;
  }
  logger().info("H.264 encoder created ({}): {}x{} @ {}fps, {}kbps", backendName, width, height,
                fps, bitrateKbps);
  if (static_cast<double>(width) * height * fps > kRealTimePixelRate) {
    logger().warning(
        "Encoding {}x{} @ {}fps is beyond what this machine encodes in real time; frames will be "
        "dropped to keep latency low",
        width, height, fps);
  }
}

std::shared_ptr<VideoEncoder::Session> VideoEncoder::currentSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void VideoEncoder::encode(std::shared_ptr<const PixelBuffer> frame, double presentationTime,
                          bool forceKeyframe) {
  if (!frame) return;
  const auto session = currentSession();
  if (!session) return;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(session->mutex);
    if (session->stopping) return;
    session->queue.push_back(
        {std::move(frame), timestampFor(presentationTime), forceKeyframe, Clock::now()});
    if (session->queue.size() > kMaxQueuedFrames) {
      auto& queue = session->queue;
      auto victim = std::find_if(queue.begin(), queue.end(),
                                 [](const QueuedFrame& item) { return !item.forceKeyframe; });
      // Only forced frames waiting: the oldest goes, and the next one is forced anyway.
      if (victim == queue.end()) victim = queue.begin();
      queue.erase(victim);
      dropped = ++session->dropped;
    }
  }
  session->wake.notify_one();
  if (dropped == 1 || (dropped != 0 && dropped % 100 == 0)) {
    logger().warning("Encoder of stream {} is behind: {} frames dropped", session->streamId,
                     dropped);
  }
}

void VideoEncoder::teardown() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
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
    // Called from inside the hook: the thread finishes the queue and exits by itself.
    session->thread.detach();
  } else {
    session->thread.join();
  }
  std::lock_guard lock(mutex_);
  droppedBefore_ += session->dropped.load();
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
  std::lock_guard lock(mutex_);
  return droppedBefore_ + (session_ ? session_->dropped.load() : 0);
}

std::uint32_t VideoEncoder::timestampFor(double presentationTime) {
  const double ticks = presentationTime * 90000.0;
  if (!(ticks > 0)) return 0;
  if (ticks >= 18446744073709551616.0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
}

}  // namespace orvalith
