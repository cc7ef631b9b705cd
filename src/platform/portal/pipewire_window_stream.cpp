/*
 * Captures one shared window from a PipeWire video node into pooled pixel buffers. startCapture
 * connects on the caller's thread, starts a dedicated thread loop and waits under the loop lock
 * until the stream streams, fails or times out. On the loop thread, onParamChanged fixes the pixel
 * layout, onProcess keeps the newest picture in held_, and deliverWhenDue copies its cropped part
 * into a pool frame no sooner than the frame interval allows, rearming a timer otherwise. Other
 * threads reach the loop only through endShare and requestRefresh, which record a request and
 * signal the wake event; end reports a stream's end once, and destroy tears everything down after
 * stopping the loop.
 */
#include "platform/portal/pipewire_window_stream.h"

#include <fmt/format.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/portal/pipewire_init.h"
#include "support/logger.h"

namespace orvalith::portal {
namespace {

// Bounds startCapture's wait for streaming; kPoolRetry is how soon a picture waiting for a free
// pool frame is tried again.
constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr auto kPoolRetry = std::chrono::milliseconds(4);

// Steady-clock time as seconds since that clock's epoch, used both as the frame's presentation
// time and as its capture time.
double seconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Maps the four offered formats onto two channel orders, reading the alpha variants as their x
// counterparts; any other format yields nothing, which negotiated treats as unusable.
std::optional<ChannelOrder> channelOrderOf(std::uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return ChannelOrder::bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return ChannelOrder::rgbx;
    default:
      return std::nullopt;
  }
}

// 32-bit RGB of any size, in shared memory: no modifiers are offered, so a desktop that could
// use DMA-BUF falls back to memory we can read.
const spa_pod* formatParameter(spa_pod_builder& builder) {
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
  // In an SPA enum choice the first value is the default, so BGRx appears once as the default and
  // again among the alternatives.
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(&builder, SPA_VIDEO_FORMAT_BGRx);
  for (const std::uint32_t format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                     SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA}) {
    spa_pod_builder_id(&builder, format);
  }
  spa_pod_builder_pop(&builder, &choice);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
  // A range choice is default, minimum, maximum: 1280x720 preferred and anything from 1x1 to
  // 16384x16384 accepted; the frame rate below likewise prefers 60/1 within 0/1 to 1000/1.
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(&builder, 1280, 720);
  spa_pod_builder_rectangle(&builder, 1, 1);
  spa_pod_builder_rectangle(&builder, 16384, 16384);
  spa_pod_builder_pop(&builder, &choice);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(&builder, 60, 1);
  spa_pod_builder_fraction(&builder, 0, 1);
  spa_pod_builder_fraction(&builder, 1000, 1);
  spa_pod_builder_pop(&builder, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Asks for buffers as memfd or plain memory pointers, both of which the stream maps for reading.
const spa_pod* buffersParameter(spa_pod_builder& builder) {
  spa_pod_frame object;
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
  spa_pod_builder_int(&builder, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Asks the producer to attach a video crop region of one spa_meta_region per buffer; compose reads
// it to cut the window out.
const spa_pod* cropParameter(spa_pod_builder& builder) {
  spa_pod_frame object;
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(&builder, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(&builder, SPA_META_VideoCrop);
  spa_pod_builder_prop(&builder, SPA_PARAM_META_size, 0);
  spa_pod_builder_int(&builder, sizeof(spa_meta_region));
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

}  // namespace

PipeWireWindowStream::PipeWireWindowStream(std::uint32_t windowId, std::uint32_t nodeId,
                                           std::function<int()> connect, PlaceWindow place,
                                           const CaptureOptions& options,
                                           CaptureStreamOutput& output)
    : windowId_(windowId),
      nodeId_(nodeId),
      connect_(std::move(connect)),
      place_(std::move(place)),
      options_(options),
      output_(output),
      frameInterval_(options.minimumFrameInterval) {
  requireCaptureSize(windowId, options);
}

// Tears the capture down as stopCapture does; destroy does nothing when no loop exists.
PipeWireWindowStream::~PipeWireWindowStream() { stopCapture(); }

// Calling again while a loop exists does nothing. A share that already ended throws windowClosed
// before any connection is made.
void PipeWireWindowStream::startCapture() {
  if (loop_) return;
  {
    std::lock_guard lock(requests_);
    if (shareEnded_) throw CaptureError(CaptureError::Code::windowClosed, *shareEnded_);
  }
  initPipeWire();
  const int fd = connect_();  // throws when the portal gives no connection
  // State from an earlier run is reset here, before the loop thread exists, so no lock is needed
  // yet.
  ended_ = false;
  started_ = false;
  state_ = PW_STREAM_STATE_UNCONNECTED;
  error_.clear();
  order_.reset();
  reported_ = {};
  nextAllowed_ = {};
  // One frame more than the queue depth, and at least 2: a queue depth of 3 gives 4 frames, so one
  // can be filled while the others are still in use.
  pool_ =
      PixelBufferPool::create(static_cast<int>(options_.width), static_cast<int>(options_.height),
                              static_cast<std::size_t>(std::max(options_.queueDepth, 1)) + 1);

  loop_ = pw_thread_loop_new("orv-capture", nullptr);
  context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
  // Without a context the descriptor never reaches PipeWire, so it is closed here before the
  // partial setup is released.
  if (!context_) {
    ::close(fd);
    destroy();
    throw CaptureError(CaptureError::Code::failed, "Cannot set up a PipeWire loop");
  }
  // Held until startup ends; once the thread loop starts, its callbacks run only while
  // pw_thread_loop_timed_wait below releases the lock.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
  if (!core_) {
    pw_thread_loop_unlock(loop_);
    destroy();
    throw CaptureError(CaptureError::Code::unavailable,
                       "Cannot connect to PipeWire through the desktop portal");
  }
  // Built once and shared by every instance; each listener gets its own this as data.
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &PipeWireWindowStream::onCoreError;
    return events;
  }();
  pw_core_add_listener(core_, &coreListener_, &coreEvents, this);

  stream_ = pw_stream_new(core_, "Orvalith window capture",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  static const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.remove_buffer = &PipeWireWindowStream::onRemoveBuffer;
    events.state_changed = &PipeWireWindowStream::onStateChanged;
    events.param_changed = &PipeWireWindowStream::onParamChanged;
    events.process = &PipeWireWindowStream::onProcess;
    return events;
  }();
  pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);
  // The timer paces delivery and retries for pool frames; the event carries requests from other
  // threads onto the loop thread.
  timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireWindowStream::onTimer, this);
  wake_ = pw_loop_add_event(pw_thread_loop_get_loop(loop_), &PipeWireWindowStream::onWake, this);

  // Only the format is offered at connect; buffer and crop parameters follow in negotiated, once a
  // format is known.
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* parameters[] = {formatParameter(builder)};
  const int connected = pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, nodeId_,
      // Never linked again once the node is gone: the session manager would pick any other
      // video source, another window included.
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DONT_RECONNECT),
      parameters, 1);
  // Failing either the connect or the thread start leaves no running loop, so destroy can release
  // everything on this thread.
  if (connected < 0 || pw_thread_loop_start(loop_) < 0) {
    pw_thread_loop_unlock(loop_);
    destroy();
    throw CaptureError(
        CaptureError::Code::failed,
        fmt::format("Cannot connect to the PipeWire stream of window {}", windowId_));
  }

  {
    // Wakes are allowed only now that the loop thread runs; before this, wake() signals nothing.
    std::lock_guard lock(requests_);
    acceptingWakes_ = true;
    // A share that ended while this connected is seen at once.
    if (shareEnded_) pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_);
  }

  // Started once the desktop's node is linked to ours and a format agreed.
  const auto deadline = Clock::now() + kStartTimeout;
  // Each timed wait releases the loop lock for up to 1 s so onStateChanged, onCoreError or end can
  // run and signal; the deadline check between waits limits the whole wait to kStartTimeout.
  while (state_ != PW_STREAM_STATE_STREAMING && state_ != PW_STREAM_STATE_ERROR && !ended_ &&
         Clock::now() < deadline) {
    pw_thread_loop_timed_wait(loop_, 1);
  }
  if (state_ == PW_STREAM_STATE_STREAMING && !ended_) {
    started_ = true;
    pw_thread_loop_unlock(loop_);
    return;
  }
  // The reason prefers the stream's own error text, then a dropped connection, then the timeout.
  const std::string why = !error_.empty() ? error_
                          : ended_        ? "the connection ended"
                                          : "no picture format was agreed within 5 s";
  ended_ = true;  // nothing reaches the output from a stream that did not start
  pw_thread_loop_unlock(loop_);
  destroy();
  {
    // A share that ended in the meantime explains the failure better, so windowClosed is thrown
    // ahead of failed.
    std::lock_guard lock(requests_);
    if (shareEnded_) throw CaptureError(CaptureError::Code::windowClosed, *shareEnded_);
  }
  throw CaptureError(
      CaptureError::Code::failed,
      fmt::format("The PipeWire stream of window {} did not start: {}", windowId_, why));
}

void PipeWireWindowStream::stopCapture() { destroy(); }

// Does nothing once loop_ is null, so stopCapture and the destructor may both call it.
void PipeWireWindowStream::destroy() {
  if (!loop_) return;
  {
    // Wakes stop first, so no other thread signals a source that is about to be destroyed.
    std::lock_guard lock(requests_);
    acceptingWakes_ = false;
  }
  // Once the loop thread has stopped, the rest of the teardown, and any callbacks it triggers, run
  // on the calling thread.
  pw_thread_loop_stop(loop_);
  // Destroying the stream reports it unconnected, on this thread: a stop asked for is no end of
  // the share to report.
  ended_ = true;
  // A picture still held goes back to the stream before the stream is destroyed.
  if (held_ && stream_) pw_stream_queue_buffer(stream_, held_);
  held_ = nullptr;
  if (timer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
  timer_ = nullptr;
  if (wake_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), wake_);
  wake_ = nullptr;
  if (stream_) pw_stream_destroy(stream_);
  stream_ = nullptr;
  if (core_) pw_core_disconnect(core_);
  core_ = nullptr;
  if (context_) pw_context_destroy(context_);
  context_ = nullptr;
  pw_thread_loop_destroy(loop_);
  loop_ = nullptr;
  // Dropping the kept frame means a refresh after a restart has nothing to repeat until a new
  // picture arrives.
  lastDelivered_.reset();
}

// Signals under requests_, the same mutex destroy takes to clear acceptingWakes_, so a wake never
// reaches a source being destroyed.
void PipeWireWindowStream::wake() {
  std::lock_guard lock(requests_);
  if (acceptingWakes_) pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_);
}

// The flag is atomic, so the loop thread reads and clears it without requests_; the wake makes
// deliverWhenDue run soon.
void PipeWireWindowStream::requestRefresh() {
  refreshWanted_ = true;
  wake();
}

// Takes effect from the next delivery, which reads the atomic when it sets nextAllowed_.
void PipeWireWindowStream::setMinimumFrameInterval(double seconds) { frameInterval_ = seconds; }

// Only the first reason is kept; later calls still wake the loop.
void PipeWireWindowStream::endShare(const std::string& reason) {
  {
    std::lock_guard lock(requests_);
    if (!shareEnded_) shareEnded_ = reason;
  }
  wake();
}

// The reason is copied under the lock and acted on outside it, so end and the output's callbacks
// run without holding requests_.
void PipeWireWindowStream::onWake(void* data, std::uint64_t) {
  auto* self = static_cast<PipeWireWindowStream*>(data);
  std::optional<std::string> ended;
  {
    std::lock_guard lock(self->requests_);
    ended = self->shareEnded_;
  }
  if (ended) {
    self->end(CaptureError::Code::windowClosed, *ended);
  } else {
    self->deliverWhenDue();
  }
}

void PipeWireWindowStream::onRemoveBuffer(void* data, pw_buffer* buffer) {
  // Its memory goes with it: a picture waiting there is gone too.
  auto* self = static_cast<PipeWireWindowStream*>(data);
  if (self->held_ == buffer) self->held_ = nullptr;
}

// Every state change is recorded for startCapture's wait and then signalled to it; error and
// unconnected also end the stream, which before start only wakes startCapture.
void PipeWireWindowStream::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                          const char* error) {
  auto* self = static_cast<PipeWireWindowStream*>(data);
  self->state_ = state;
  if (state == PW_STREAM_STATE_ERROR) {
    self->error_ = error ? error : "stream error";
    self->end(CaptureError::Code::failed, fmt::format("The PipeWire stream of window {} failed: {}",
                                                      self->windowId_, self->error_));
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    self->end(CaptureError::Code::windowClosed,
              fmt::format("The desktop stopped sharing window {}", self->windowId_));
  }
  pw_thread_loop_signal(self->loop_, false);
}

void PipeWireWindowStream::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  // Other parameter kinds are ignored.
  if (id != SPA_PARAM_Format || !param) return;
  static_cast<PipeWireWindowStream*>(data)->negotiated(param);
}

void PipeWireWindowStream::negotiated(const spa_pod* format) {
  spa_video_info_raw info{};
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  // A format that is not raw video, or not one of the four known layouts, leaves order_ empty, so
  // onProcess returns every buffer unread until a usable format arrives.
  if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
      spa_format_video_raw_parse(format, &info) < 0 || !channelOrderOf(info.format)) {
    order_.reset();
    return;
  }
  // The buffers of the old format go; a picture waiting in one of them goes back first.
  if (held_) {
    pw_stream_queue_buffer(stream_, held_);
    held_ = nullptr;
  }
  order_ = channelOrderOf(info.format);
  // These are the buffer's full dimensions; compose takes the window's part of them from the crop
  // region.
  bufferWidth_ = static_cast<int>(info.size.width);
  bufferHeight_ = static_cast<int>(info.size.height);
  logger().info("Window {}: PipeWire stream agreed on {}x{} pixels", windowId_, bufferWidth_,
                bufferHeight_);
  std::uint8_t storage[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  // Built into one stack buffer and passed together once the format is known.
  const spa_pod* parameters[] = {buffersParameter(builder), cropParameter(builder)};
  pw_stream_update_params(stream_, parameters, 2);
}

void PipeWireWindowStream::onProcess(void* data) {
  auto* self = static_cast<PipeWireWindowStream*>(data);
  pw_buffer* newest = nullptr;
  // Only the newest picture matters; older ones go straight back.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
    if (newest) pw_stream_queue_buffer(self->stream_, newest);
    newest = buffer;
  }
  if (!newest) return;
  const spa_data& plane = newest->buffer->datas[0];
  // A buffer with no mapped data, no chunk, an empty chunk or the corrupted flag goes straight
  // back, as does any buffer after the end or before a usable format.
  if (self->ended_ || !self->order_ || !plane.data || !plane.chunk || plane.chunk->size == 0 ||
      (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
    pw_stream_queue_buffer(self->stream_, newest);
    return;
  }
  // A picture still held from before is superseded and returned, so at most one buffer is ever
  // held.
  if (self->held_) pw_stream_queue_buffer(self->stream_, self->held_);
  self->held_ = newest;
  self->deliverWhenDue();
}

// The pacing or pool-retry timer fired; delivery is tried again.
void PipeWireWindowStream::onTimer(void* data, std::uint64_t) {
  static_cast<PipeWireWindowStream*>(data)->deliverWhenDue();
}

void PipeWireWindowStream::deliverWhenDue() {
  // Nothing to do after the end, or with neither a held picture nor a refresh that has a previous
  // frame to repeat.
  if (ended_ || (!held_ && !(refreshWanted_ && lastDelivered_))) return;
  const auto now = Clock::now();
  // Arms the one-shot timer relative to now. tv_nsec is at least 1 because a zero timespec disarms
  // the timer: a 16.7 ms delay becomes 0 s and 16,700,000 ns, and an exact 2 s becomes 2 s and 1
  // ns.
  const auto wait = [&](Clock::duration delay) {
    timespec value{};
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    value.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    value.tv_nsec = static_cast<long>(std::max<std::int64_t>(nanos % 1'000'000'000, 1));
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, nullptr, false);
  };
  // Too soon after the last delivery: the picture stays held and the timer fires once the interval
  // has passed.
  if (now < nextAllowed_) {
    wait(nextAllowed_ - now);
    return;
  }
  std::shared_ptr<PixelBuffer> frame = pool_->acquire();
  if (!frame) {  // every pool frame is still on its way; the picture waits
    wait(kPoolRetry);
    return;
  }
  // Answered by this frame; a request from now on asks for another.
  refreshWanted_ = false;
  // The held buffer goes back to the stream whether or not compose succeeds; when it fails,
  // nothing is delivered.
  if (held_) {
    const bool composed = compose(held_, *frame);
    pw_stream_queue_buffer(stream_, held_);
    held_ = nullptr;
    if (!composed) return;
  } else {
    // A refresh: a copy, as the frame delivered last may still be read by the encoder.
    std::copy_n(lastDelivered_->data(), frame->byteSize(), frame->data());
  }
  // Presentation time and capture time are the same moment, taken before the copy.
  frame->presentationTime = seconds(now);
  lastDelivered_ = frame;
  output_.onFrame(CapturedFrame{std::move(frame), seconds(now)});
  // Example: an interval of 1/30 s sets nextAllowed_ about 33.3 ms after now; an interval of 0
  // allows the next picture at once.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(frameInterval_.load()));
  nextAllowed_ = now + interval;
}

// Example: in a 1920x1080 buffer, a crop at x 1800 with width 400 is cut to width 120, the part
// still inside the buffer; without usable crop metadata the whole buffer is the window.
bool PipeWireWindowStream::compose(pw_buffer* buffer, PixelBuffer& frame) {
  const spa_buffer* pictures = buffer->buffer;
  const spa_data& plane = pictures->datas[0];
  int x = 0, y = 0, width = bufferWidth_, height = bufferHeight_;
  // The desktop may share a window inside a bigger picture (its monitor, or room for shadows).
  if (const auto* crop = static_cast<const spa_meta_region*>(
          spa_buffer_find_meta_data(pictures, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      crop && crop->region.size.width > 0 && crop->region.size.height > 0) {
    x = std::clamp(crop->region.position.x, 0, bufferWidth_);
    y = std::clamp(crop->region.position.y, 0, bufferHeight_);
    width = std::min(static_cast<int>(crop->region.size.width), bufferWidth_ - x);
    height = std::min(static_cast<int>(crop->region.size.height), bufferHeight_ - y);
  }
  // A chunk stride of 0 or less is taken as tightly packed 4-byte pixels, e.g. 7680 bytes for a
  // width of 1920.
  const int stride = plane.chunk->stride > 0 ? plane.chunk->stride : bufferWidth_ * 4;
  // The offset is reduced modulo maxsize, with a floor of 1 so there is no division by zero; the
  // check below needs the whole buffer, stride times full height, to fit after it.
  const std::size_t offset = plane.chunk->offset % std::max<std::uint32_t>(plane.maxsize, 1);
  const std::size_t needed = static_cast<std::size_t>(stride) * bufferHeight_;
  // Rejects an empty crop, a stride too short for one row, or a plane too small, so every row read
  // below lies within maxsize.
  if (width <= 0 || height <= 0 || stride < bufferWidth_ * 4 || offset + needed > plane.maxsize) {
    return false;
  }

  // The window's place in host coordinates is reported to the output only when it changes, before
  // the frame that needs it.
  const Rect placed = place_(width, height);
  if (placed != reported_) {
    reported_ = placed;
    output_.onWindowFrame(placed);
  }
  // Points at the crop's top-left pixel: offset, plus y rows of stride bytes, plus x pixels of 4
  // bytes each.
  const auto* origin = static_cast<const std::uint8_t*>(plane.data) + offset +
                       static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  const Rect region{0, 0, static_cast<double>(width), static_cast<double>(height)};
  // Source and destination regions are the same crop-sized rectangle at 0,0.
  composeCopy(CopiedPixels{origin, width, height, stride, *order_, false}, region, region, frame);
  return true;
}

void PipeWireWindowStream::onCoreError(void* data, std::uint32_t id, int, int res,
                                       const char* message) {
  auto* self = static_cast<PipeWireWindowStream*>(data);
  // Errors on other objects are left alone; only a core error ends the stream.
  if (id != PW_ID_CORE) return;
  // Without a message, the negative result code is turned into text by spa_strerror.
  self->error_ = message ? message : spa_strerror(res);
  self->end(CaptureError::Code::failed, fmt::format("Lost the PipeWire connection of window {}: {}",
                                                    self->windowId_, self->error_));
  // Wakes startCapture if it is still waiting on the loop lock.
  pw_thread_loop_signal(self->loop_, false);
}

// Runs once: the first cause wins and later ones are dropped.
void PipeWireWindowStream::end(CaptureError::Code code, const std::string& reason) {
  if (ended_) return;
  ended_ = true;
  if (!started_) {  // startCapture reports it
    pw_thread_loop_signal(loop_, false);
    return;
  }
  // After start, the end is logged and passed to the output as a CaptureError with the cause's
  // code.
  logger().info("{}", reason);
  output_.onCaptureEnded(CaptureError(code, reason));
}

}  // namespace orvalith::portal
