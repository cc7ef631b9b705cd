#include "platform/wlroots/wlr_window_stream.h"

#include <fmt/format.h>
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/pixel_compose.h"
#include "platform/screen_capture_service.h"
#include "platform/wlroots/shm_buffer.h"
#include "platform/wlroots/shm_formats.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/wayland_display.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace orvalith::wlr {
namespace {

// sway announces no event when a window is resized or a neighbour changes the tiling.
constexpr std::chrono::milliseconds kTreeLookInterval{250};
constexpr std::chrono::milliseconds kRetryDelay{50};
// A copy the compositor keeps failing (an output switched off) is asked for again ever more
// rarely, up to this.
constexpr std::chrono::milliseconds kLongestRetryDelay{1000};
// Events read in one go; more wait for the next turn of the loop.
constexpr int kMaxEventsPerTurn = 64;

double seconds(std::chrono::steady_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

CaptureError windowClosed(std::uint32_t window) {
  return CaptureError(CaptureError::Code::windowClosed,
                      fmt::format("Window {} was closed", window));
}

CaptureError lostCompositor() {
  return CaptureError(CaptureError::Code::unavailable,
                      "Lost the connection to the Wayland compositor");
}

}  // namespace

const zwlr_screencopy_frame_v1_listener WlrWindowStream::frameListener_ = {
    &WlrWindowStream::onBuffer,    &WlrWindowStream::onFlags,  &WlrWindowStream::onReady,
    &WlrWindowStream::onFailed,    &WlrWindowStream::onDamage, &WlrWindowStream::onLinuxDmabuf,
    &WlrWindowStream::onBufferDone};

WlrWindowStream::WlrWindowStream(std::uint32_t windowId, CaptureOptions options,
                                 CaptureStreamOutput& output)
    : windowId_(windowId),
      options_(std::move(options)),
      output_(output),
      thread_(options_.minimumFrameInterval) {}

WlrWindowStream::~WlrWindowStream() { stopCapture(); }

void WlrWindowStream::startCapture() {
  if (thread_.running()) return;
  try {
    connect();
    thread_.start([this] { run(); });
  } catch (...) {
    disconnect();
    throw;
  }
}

void WlrWindowStream::stopCapture() {
  if (thread_.stop()) disconnect();
}

void WlrWindowStream::requestRefresh() { thread_.requestRefresh(); }

void WlrWindowStream::setMinimumFrameInterval(double seconds) { thread_.setFrameInterval(seconds); }

void WlrWindowStream::connect() {
  std::string error;
  display_ = WaylandDisplay::connect(error);
  if (!display_) throw CaptureError(CaptureError::Code::unavailable, "Cannot capture: " + error);
  if (!display_->screencopy() || !display_->shm()) {
    throw CaptureError(CaptureError::Code::missingExtension,
                       "The Wayland compositor offers no screencopy "
                       "(zwlr_screencopy_manager_v1 version 3): windows cannot be captured");
  }
  const std::string socket = SwayIpc::socketPath();
  queries_ = SwayIpc::connect(socket, error);
  if (queries_) events_ = SwayIpc::connect(socket, error);
  if (!queries_ || !events_) {
    throw CaptureError(CaptureError::Code::unavailable, "Cannot reach sway: " + error);
  }
  try {
    if (!events_->subscribe(R"(["window","workspace"])")) {
      throw CaptureError(CaptureError::Code::failed, "sway refused to report window changes");
    }
    if (!findSwayWindow(queries_->request(SwayIpc::MessageType::getTree), windowId_)) {
      throw CaptureError(CaptureError::Code::windowNotFound,
                         fmt::format("Window {} not found", windowId_));
    }
  } catch (const SwayIpcError& error) {
    throw CaptureError(CaptureError::Code::unavailable, error.what());
  }
  pool_ =
      PixelBufferPool::create(static_cast<int>(options_.width), static_cast<int>(options_.height),
                              static_cast<std::size_t>(std::max(1, options_.queueDepth)));
  window_ = SwayWindow{};
  treeStale_ = true;
  pending_ = true;
  previousValid_ = false;
  unsupportedFormat_ = false;
  noMemory_ = false;
  failedCopies_ = 0;
  nextAllowed_ = Clock::now();
}

void WlrWindowStream::disconnect() {
  dropCopy();
  buffers_[0].reset();
  buffers_[1].reset();
  events_.reset();
  queries_.reset();
  display_.reset();
}

void WlrWindowStream::readWindow() {
  const std::optional<SwayWindow> found =
      findSwayWindow(queries_->request(SwayIpc::MessageType::getTree), windowId_);
  if (!found) throw windowClosed(windowId_);
  const bool first = window_.id == 0;
  const bool moved = first || found->frame != window_.frame;
  if (moved || found->output != window_.output || found->visible != window_.visible ||
      found->outputFrame != window_.outputFrame) {
    dropCopy();
    pending_ = true;
  }
  window_ = *found;
  if (moved) output_.onWindowFrame(window_.frame);
  treeStale_ = false;
  nextTreeLook_ = Clock::now() + kTreeLookInterval;
}

void WlrWindowStream::handleSwayEvents() {
  for (int i = 0; i < kMaxEventsPerTurn; ++i) {
    pollfd readable{events_->fileDescriptor(), POLLIN, 0};
    if (i > 0 && poll(&readable, 1, 0) <= 0) return;
    const nlohmann::json event = events_->readEvent();
    const auto change = event.find("change");
    const auto container = event.find("container");
    bool ours = false;
    if (container != event.end() && container->is_object()) {
      const auto id = container->find("id");
      ours = id != container->end() && id->is_number_unsigned() &&
             id->get<std::uint32_t>() == windowId_;
    }
    const std::string what =
        change != event.end() && change->is_string() ? change->get<std::string>() : "";
    if (what == "close" && ours) throw windowClosed(windowId_);
    // These move, resize or hide nothing.
    if (what != "title" && what != "mark" && what != "urgent") treeStale_ = true;
  }
}

void WlrWindowStream::requestCopy() {
  const Rect region = wholePixelIntersection(window_.frame, window_.outputFrame);
  const WaylandDisplay::Output* output = display_->output(window_.output);
  if (region.width <= 0 || !output) {
    // Off its output, or an output this connection has not heard of yet: the next look at the
    // tree may tell otherwise.
    nextAllowed_ = nextTreeLook_;
    return;
  }
  if (output->transform != WL_OUTPUT_TRANSFORM_NORMAL) {
    // Its copies come rotated or mirrored, which the frames are not made for.
    throw CaptureError(CaptureError::Code::failed,
                       fmt::format("Window {} is on output {}, which is rotated or flipped: "
                                   "windows there cannot be captured",
                                   windowId_, window_.output));
  }
  copy_ = zwlr_screencopy_manager_v1_capture_output_region(
      display_->screencopy(), options_.showsCursor ? 1 : 0, output->output,
      static_cast<std::int32_t>(region.x - window_.outputFrame.x),
      static_cast<std::int32_t>(region.y - window_.outputFrame.y),
      static_cast<std::int32_t>(region.width), static_cast<std::int32_t>(region.height));
  zwlr_screencopy_frame_v1_add_listener(copy_, &frameListener_, this);
  copyRegion_ = region;
  copyFrame_ = window_.frame;
  copyReady_ = false;
  copyFailed_ = false;
  yInverted_ = false;
  offer_ = {};
}

void WlrWindowStream::dropCopy() {
  if (copy_) zwlr_screencopy_frame_v1_destroy(copy_);
  copy_ = nullptr;
  copyReady_ = false;
  copyFailed_ = false;
}

void WlrWindowStream::onBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format,
                               std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
  auto* self = static_cast<WlrWindowStream*>(data);
  if (channelOrderOf(format) && !self->offer_.valid) {
    self->offer_ = {format, static_cast<int>(width), static_cast<int>(height),
                    static_cast<int>(stride), true};
  }
}

void WlrWindowStream::onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<WlrWindowStream*>(data)->yInverted_ =
      (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

void WlrWindowStream::onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t secondsHigh,
                              std::uint32_t secondsLow, std::uint32_t nanoseconds) {
  auto* self = static_cast<WlrWindowStream*>(data);
  self->copyReady_ = true;
  const std::uint64_t wholeSeconds = std::uint64_t{secondsHigh} << 32 | secondsLow;
  self->composedAt_ = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(wholeSeconds) + std::chrono::nanoseconds(nanoseconds)));
}

void WlrWindowStream::onFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<WlrWindowStream*>(data)->copyFailed_ = true;
}

// Damage covers the whole output, not the region: `deliver` compares the pixels instead.
void WlrWindowStream::onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::uint32_t) {}

void WlrWindowStream::onLinuxDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                                    std::uint32_t) {}

void WlrWindowStream::onBufferDone(void* data, zwlr_screencopy_frame_v1* frame) {
  auto* self = static_cast<WlrWindowStream*>(data);
  const Offer& offer = self->offer_;
  if (!offer.valid) {
    self->unsupportedFormat_ = true;
    return;
  }
  std::unique_ptr<ShmBuffer>& buffer = self->buffers_[self->current_];
  if (!buffer || !buffer->matches(offer.format, offer.width, offer.height, offer.stride)) {
    buffer = ShmBuffer::create(self->display_->shm(), offer.format, offer.width, offer.height,
                               offer.stride);
    if (!buffer) {
      self->noMemory_ = true;
      return;
    }
  }
  if (self->pending_) {
    zwlr_screencopy_frame_v1_copy(frame, buffer->get());
  } else {
    zwlr_screencopy_frame_v1_copy_with_damage(frame, buffer->get());
  }
}

void WlrWindowStream::deliver() {
  failedCopies_ = 0;
  const ShmBuffer& copied = *buffers_[current_];
  const std::unique_ptr<ShmBuffer>& previous = buffers_[current_ ^ 1];
  const bool changed =
      pending_ || !previousValid_ || !previous ||
      !previous->matches(copied.format(), copied.width(), copied.height(), copied.stride()) ||
      std::memcmp(previous->data(), copied.data(),
                  static_cast<std::size_t>(copied.stride()) * copied.height()) != 0;
  if (!changed) {
    dropCopy();  // the next copy waits for the next damage
    return;
  }
  // Moves and resizes of a window come without an event; the content that changed may be that
  // of its old place. A copy of a place the window has left is dropped (and asked for again).
  readWindow();
  if (!copy_) return;
  const Rect region = copyRegion_;
  const Rect windowFrame = copyFrame_;
  const bool yInverted = yInverted_;
  dropCopy();
  // The frame is stamped when the compositor composed it (its clock is the monotonic one), and
  // the next copy is timed from then, so that it is asked for before the output's next frame.
  const auto now = Clock::now();
  const auto composed =
      composedAt_ <= now && composedAt_ > now - std::chrono::seconds(1) ? composedAt_ : now;
  std::shared_ptr<PixelBuffer> frame = pool_->acquire();
  if (!frame) {
    // Every pool frame is still on its way: deliver the next copy, whatever its damage.
    pending_ = true;
    nextAllowed_ = now + kRetryDelay;
    return;
  }
  composeCopy(CopiedPixels{copied.data(), copied.width(), copied.height(), copied.stride(),
                           *channelOrderOf(copied.format()), yInverted},
              region, windowFrame, *frame);
  frame->presentationTime = seconds(composed);
  output_.onFrame(CapturedFrame{std::move(frame), seconds(composed)});
  pending_ = false;
  previousValid_ = true;
  current_ ^= 1;
  nextAllowed_ =
      composed + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(std::max(0.0, thread_.frameInterval())));
}

void WlrWindowStream::run() {
  try {
    while (!thread_.stopRequested()) {
      // A copy waiting for damage would not come; a plain one is asked for (or on its way).
      if (thread_.takeRefreshRequest() && !pending_) {
        pending_ = true;
        dropCopy();
      }
      if (treeStale_ || Clock::now() >= nextTreeLook_) readWindow();
      if (!copy_ && window_.visible && Clock::now() >= nextAllowed_) requestCopy();

      wl_display* display = display_->get();
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) throw lostCompositor();
      }
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        throw lostCompositor();
      }
      Clock::time_point due = nextTreeLook_;
      if (!copy_ && window_.visible) due = std::min(due, nextAllowed_);
      if (treeStale_ || copyReady_ || copyFailed_) due = Clock::now();
      const auto wait = std::max(Clock::duration::zero(), due - Clock::now());
      const int timeoutMs =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
      pollfd fds[3] = {{display_->fileDescriptor(), POLLIN, 0},
                       {events_->fileDescriptor(), POLLIN, 0},
                       {thread_.wakeFileDescriptor(), POLLIN, 0}};
      if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
        wl_display_cancel_read(display);
        throw CaptureError(CaptureError::Code::failed, "Waiting for window changes failed");
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) throw lostCompositor();
      } else {
        wl_display_cancel_read(display);
      }
      if (wl_display_dispatch_pending(display) < 0 || (fds[0].revents & (POLLERR | POLLHUP))) {
        throw lostCompositor();
      }
      if (noMemory_) {
        throw CaptureError(CaptureError::Code::failed,
                           "Cannot make shared memory for the window's copies (out of memory or "
                           "file descriptors)");
      }
      if (unsupportedFormat_) {
        throw CaptureError(CaptureError::Code::failed,
                           "The compositor offers no 32-bit RGB shared-memory copy");
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) handleSwayEvents();
      if (copyReady_) {
        deliver();
      } else if (copyFailed_) {
        // The output changed under the copy, or the region left it: look where the window is.
        dropCopy();
        treeStale_ = true;
        nextAllowed_ =
            Clock::now() + std::min<Clock::duration>(
                               kRetryDelay * (1 << std::min(failedCopies_, 5)), kLongestRetryDelay);
        ++failedCopies_;
      }
      if (fds[2].revents & POLLIN) thread_.drainWakeUps();
    }
  } catch (const CaptureError& error) {
    if (!thread_.stopRequested()) output_.onCaptureEnded(error);
  } catch (const SwayIpcError& error) {
    if (!thread_.stopRequested()) {
      output_.onCaptureEnded(CaptureError(CaptureError::Code::unavailable,
                                          fmt::format("Lost sway's IPC socket: {}", error.what())));
    }
  } catch (const std::exception& error) {
    if (!thread_.stopRequested()) {
      output_.onCaptureEnded(CaptureError(CaptureError::Code::failed,
                                          fmt::format("Window capture failed: {}", error.what())));
    }
  }
}

}  // namespace orvalith::wlr
