#include "platform/x11/x11_window_capturer.h"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/pixel_compose.h"
#include "platform/screen_capture_service.h"
#include "platform/x11/x11_capture_connection.h"
#include "support/logger.h"

namespace orvalith {

using x11::Reply;

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000;
// Horizontal bands a frame is read in (see readShm).
constexpr int kReadBands = 8;
constexpr int kPixelsPerBand = 128 * 1024;
// How far a cursor image reaches from its hot spot, at most, in pixels.
constexpr double kCursorReach = 64;

CaptureError windowClosed(xcb_window_t window) {
  return CaptureError(CaptureError::Code::windowClosed,
                      fmt::format("Window {} was closed", window));
}

CaptureError lostConnection() {
  return CaptureError(CaptureError::Code::unavailable, "Lost the connection to the X server");
}

// The cursor image and where the window is, asked for before a frame is read so that the replies
// come in while it is. Replies not taken are discarded.
class PendingCursor {
 public:
  PendingCursor(xcb_connection_t* c, xcb_window_t window, xcb_window_t root)
      : c_(c),
        image_(xcb_xfixes_get_cursor_image(c)),
        origin_(xcb_translate_coordinates(c, window, root, 0, 0)) {}
  ~PendingCursor() {
    if (!c_) return;
    xcb_discard_reply(c_, image_.sequence);
    xcb_discard_reply(c_, origin_.sequence);
  }
  PendingCursor(const PendingCursor&) = delete;
  PendingCursor& operator=(const PendingCursor&) = delete;

  // Draws the cursor over `frame` (window coordinates); returns the part of the frame it covers.
  PixelRect drawInto(PixelBuffer& frame) {
    xcb_connection_t* c = std::exchange(c_, nullptr);
    Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c, image_, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, origin_, nullptr));
    if (!cursor || !origin || cursor->width == 0 || cursor->height == 0) return {};
    const int left = cursor->x - cursor->xhot - origin->dst_x;
    const int top = cursor->y - cursor->yhot - origin->dst_y;
    blendCursor(
        {xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width, cursor->height},
        left, top, frame);
    return PixelRect{left, top, left + cursor->width, top + cursor->height}.clipped(frame.width(),
                                                                                    frame.height());
  }

 private:
  xcb_connection_t* c_;  // null once the replies are taken
  xcb_xfixes_get_cursor_image_cookie_t image_;
  xcb_translate_coordinates_cookie_t origin_;
};

}  // namespace

// A SysV shared-memory segment attached to the X server. Marked for removal at once, so that it
// disappears when both sides detach, even if we crash.
class ShmSegment {
 public:
  static std::unique_ptr<ShmSegment> create(xcb_connection_t* c, std::size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0)));
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      shmdt(address);  // a remote server cannot share our memory
      return nullptr;
    }
    return std::unique_ptr<ShmSegment>(new ShmSegment(segment, address));
  }
  ~ShmSegment() { shmdt(address_); }  // the server detaches when the connection closes
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(address_); }

 private:
  ShmSegment(xcb_shm_seg_t segment, void* address) : segment_(segment), address_(address) {}
  xcb_shm_seg_t segment_;
  void* address_;
};

X11WindowCapturer::X11WindowCapturer(const std::string& displayName, xcb_window_t window,
                                     const CaptureOptions& options)
    : connection_(x11::openCaptureConnection(displayName)), window_(window), options_(options) {
  xcb_connection_t* c = connection_->get();
  x11::requireExtension(*connection_, &xcb_composite_id, "Composite");
  x11::requireExtension(*connection_, &xcb_damage_id, "Damage");
  // Versions must be announced before the extensions' requests are used.
  Reply<xcb_composite_query_version_reply_t>(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  Reply<xcb_damage_query_version_reply_t>(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (connection_->hasExtension(&xcb_xfixes_id)) {
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (version) {
      hasCursorImage_ = options_.showsCursor;
      damageRegion_ = xcb_generate_id(c);
      xcb_xfixes_create_region(c, damageRegion_, 0, nullptr);
    }
  }
  // Null once the connection is lost, which can happen at any point here.
  const xcb_query_extension_reply_t* damageData = xcb_get_extension_data(c, &xcb_damage_id);
  if (!damageData || connection_->hasError()) throw lostConnection();
  damageEvent_ = damageData->first_event;

  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
  if (connection_->hasError()) throw lostConnection();
  if (!attributes || !geometry) {
    throw CaptureError(CaptureError::Code::windowNotFound,
                       fmt::format("Window {} not found", window_));
  }
  if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
    throw CaptureError(CaptureError::Code::failed,
                       fmt::format("Window {} has no content to capture", window_));
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (!setup) throw lostConnection();
  bool thirtyTwoBits = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == geometry->depth) thirtyTwoBits = it.data->bits_per_pixel == 32;
  }
  if (!thirtyTwoBits) {
    throw CaptureError(
        CaptureError::Code::failed,
        fmt::format("Window {} has depth {}, which is not captured", window_, geometry->depth));
  }

  const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Our event mask is our own: other clients' selections on the window are untouched.
  Reply<xcb_generic_error_t> selectError(xcb_request_check(
      c, xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, &events)));
  // Automatic redirection keeps the window on screen as before while giving it its own pixmap,
  // which holds the whole window even where others cover it or the screen ends.
  Reply<xcb_generic_error_t> redirectError(xcb_request_check(
      c, xcb_composite_redirect_window_checked(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  if (selectError || redirectError) {
    throw CaptureError(
        CaptureError::Code::failed,
        fmt::format("Cannot redirect window {} for capture (X error {})", window_,
                    selectError ? selectError->error_code : redirectError->error_code));
  }
  damage_ = xcb_generate_id(c);
  Reply<xcb_generic_error_t> damageError(xcb_request_check(
      c, xcb_damage_create_checked(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
  if (damageError) {
    throw CaptureError(CaptureError::Code::failed,
                       fmt::format("Cannot track changes of window {}", window_));
  }

  const std::size_t frameBytes = static_cast<std::size_t>(options_.width) * options_.height * 4;
  if (connection_->hasExtension(&xcb_shm_id)) shm_ = ShmSegment::create(c, frameBytes);
  if (!shm_)
    logger().warning("Window {}: shared memory unavailable, capture will be slow", window_);
  pool_ =
      PixelBufferPool::create(static_cast<int>(options_.width), static_cast<int>(options_.height),
                              static_cast<std::size_t>(std::max(1, options_.queueDepth)));
  viewable_ = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  watchAncestors();
  if (hasCursorImage_) watchPointer();
  xcb_flush(c);
}

void X11WindowCapturer::watchPointer() {
  xcb_connection_t* c = connection_->get();
  // Shape changes (an I-beam over text) come from XFixes, motion from XInput 2's raw events,
  // which the root window receives for every device whatever window is under the pointer.
  if (const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id); xfixes && xfixes->present) {
    cursorEvent_ = xfixes->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    xcb_xfixes_select_cursor_input(c, connection_->root(),
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  const auto* xinput =
      connection_->hasExtension(&xcb_input_id) ? xcb_get_extension_data(c, &xcb_input_id) : nullptr;
  if (!xinput) return;
  // Raw events reach clients of version 2.1 and later whether or not a device is grabbed.
  Reply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  if (!version || (version->major_version == 2 && version->minor_version < 1)) return;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
  xcb_input_xi_select_events(c, connection_->root(), 1, &mask.head);
  inputOpcode_ = xinput->major_opcode;
}

X11WindowCapturer::~X11WindowCapturer() {
  shm_.reset();  // detach our side; the connection's end releases the server's
}

int X11WindowCapturer::fileDescriptor() const {
  return xcb_get_file_descriptor(connection_->get());
}

bool X11WindowCapturer::processEvents() {
  xcb_connection_t* c = connection_->get();
  bool damaged = false;
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
      damaged = true;
    } else if (type == XCB_GE_GENERIC) {
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (inputOpcode_ && generic->extension == *inputOpcode_ &&
          generic->event_type == XCB_INPUT_RAW_MOTION) {
        pointerActivity_ = true;
      }
    } else if (cursorEvent_ && type == *cursorEvent_) {
      pointerActivity_ = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
      if (configure->window == window_ &&
          (configure->width != windowWidth_ || configure->height != windowHeight_ ||
           configure->border_width != borderWidth_)) {
        needName_ = true;
        damaged = true;
      }
      frameStale_ = true;  // ours or an ancestor moved
    } else if (type == XCB_MAP_NOTIFY) {
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
      if (map->window == window_) {
        viewable_ = true;
        needName_ = true;
        damaged = true;
      }
      frameStale_ = true;
    } else if (type == XCB_UNMAP_NOTIFY) {
      const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get());
      if (unmap->window == window_) viewable_ = false;
    } else if (type == XCB_REPARENT_NOTIFY) {
      const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get());
      if (reparent->window == window_) needName_ = true;
      watchAncestors();
      frameStale_ = true;
    } else if (type == XCB_DESTROY_NOTIFY) {
      const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
      if (destroy->window == window_) throw windowClosed(window_);
    } else if (type == 0) {
      // An asynchronous error (a subtract or free after the window changed): name again.
      needName_ = true;
    }
  }
  if (connection_->hasError()) throw lostConnection();
  return damaged;
}

void X11WindowCapturer::watchAncestors() {
  xcb_connection_t* c = connection_->get();
  // Windows we have left keep our selection until they are destroyed; their events do no harm.
  xcb_window_t current = window_;
  while (current != connection_->root()) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
    if (!tree || tree->parent == XCB_NONE || tree->parent == tree->root) break;
    current = tree->parent;
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, current, XCB_CW_EVENT_MASK, &events);
  }
}

std::optional<Rect> X11WindowCapturer::readFrame() {
  xcb_connection_t* c = connection_->get();
  const auto originCookie = xcb_translate_coordinates(c, window_, connection_->root(), 0, 0);
  const auto geometryCookie = xcb_get_geometry(c, window_);
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, originCookie, nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  if (connection_->hasError()) throw lostConnection();
  frameStale_ = false;
  if (!origin || !geometry) return std::nullopt;  // going away: DestroyNotify follows
  const Rect frame{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                   static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
  if (frame_ == frame) return std::nullopt;
  frame_ = frame;
  return frame;
}

bool X11WindowCapturer::pointerChanged() {
  const bool activity = std::exchange(pointerActivity_, false);
  xcb_connection_t* c = connection_->get();
  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
  if (connection_->hasError()) throw lostConnection();
  if (!pointer || !frame_) return false;
  const Rect& f = *frame_;
  // Relative to the window, so that a window moving under a still pointer counts as a move.
  const std::pair<int, int> offset{pointer->root_x - static_cast<int>(f.x),
                                   pointer->root_y - static_cast<int>(f.y)};
  // The first look only learns where it is: the frame that starts the stream drew it there.
  const bool moved = pointerOffset_ && offset != *pointerOffset_;
  pointerOffset_ = offset;
  if (!moved && !activity) return false;
  // A cursor reaches past its hot spot: near the window it is partly drawn in it.
  const bool near = pointer->same_screen && pointer->root_x >= f.x - kCursorReach &&
                    pointer->root_x < f.x + f.width + kCursorReach &&
                    pointer->root_y >= f.y - kCursorReach &&
                    pointer->root_y < f.y + f.height + kCursorReach;
  // Leaving takes one more frame, to take the cursor out of the picture.
  const bool changed = near || pointerNear_;
  pointerNear_ = near;
  return changed;
}

bool X11WindowCapturer::namePixmap() {
  xcb_connection_t* c = connection_->get();
  if (pixmap_ != XCB_NONE) xcb_free_pixmap(c, pixmap_);
  pixmap_ = xcb_generate_id(c);
  Reply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window_, pixmap_)));
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
  if (error || !geometry) {
    pixmap_ = XCB_NONE;  // not viewable (yet); MapNotify brings us back
    return false;
  }
  windowWidth_ = geometry->width;
  windowHeight_ = geometry->height;
  borderWidth_ = geometry->border_width;
  needName_ = false;
  history_.reset();  // a new pixmap, maybe a new size: every buffer is read whole
  return true;
}

std::shared_ptr<PixelBuffer> X11WindowCapturer::read(double presentationTime) {
  if (!viewable_) return nullptr;
  if (needName_ && !namePixmap()) return nullptr;
  std::shared_ptr<PixelBuffer> frame = pool_->acquire();
  if (!frame) return nullptr;
  if (!readInto(*frame)) return nullptr;
  frame->presentationTime = presentationTime;
  return frame;
}

bool X11WindowCapturer::readInto(PixelBuffer& frame) {
  const PixelRect readable{0, 0, std::min<int>(windowWidth_, frame.width()),
                           std::min<int>(windowHeight_, frame.height())};
  std::optional<PendingCursor> cursor;
  if (hasCursorImage_) cursor.emplace(connection_->get(), window_, connection_->root());
  if (!readContent(frame, readable, staleArea(frame, readable))) {
    // A stale pixmap (resize, unmap under us) fails the read: name it again and retry later.
    needName_ = true;
    history_.reset();
    return false;
  }
  history_.filled(&frame, cursor ? cursor->drawInto(frame) : PixelRect{});
  return true;
}

std::optional<PixelRect> X11WindowCapturer::staleArea(const PixelBuffer& frame,
                                                      const PixelRect& readable) {
  // Take the damage before reading: drawing that lands after this produces a new notification.
  // With XFixes the damaged area comes back as a region, so that only it is read.
  xcb_connection_t* c = connection_->get();
  PixelRect damage = readable;
  if (damageRegion_ == XCB_NONE) {
    xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  } else {
    xcb_damage_subtract(c, damage_, XCB_NONE, damageRegion_);
    Reply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, damageRegion_), nullptr));
    if (region) {
      damage = {};
      const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
      for (int i = 0; i < xcb_xfixes_fetch_region_rectangles_length(region.get()); ++i) {
        damage = damage.united(PixelRect{rects[i].x, rects[i].y, rects[i].x + rects[i].width,
                                         rects[i].y + rects[i].height});
      }
    } else {
      history_.reset();
    }
  }
  history_.record(damage.clipped(readable.width(), readable.height()));
  return history_.staleArea(&frame);
}

bool X11WindowCapturer::readContent(PixelBuffer& frame, const PixelRect& readable,
                                    const std::optional<PixelRect>& stale) {
  const PixelRect area = stale ? stale->clipped(readable.width(), readable.height()) : readable;
  if (!area.empty() && !(shm_ ? readShm(frame, area) : readPlain(frame, area))) return false;
  // Everything outside the readable part is opaque black (again, where a cursor was drawn).
  if (!stale || area != *stale) {
    for (int y = 0; y < frame.height(); ++y) {
      auto* out = reinterpret_cast<std::uint32_t*>(frame.row(y));
      std::fill(out + (y < readable.height() ? readable.width() : 0), out + frame.width(), kOpaque);
    }
  }
  return true;
}

void X11WindowCapturer::copyArea(PixelBuffer& frame, const std::uint8_t* source,
                                 const PixelRect& area, int y0, int y1) {
  // `source` holds `area` packed, row after row; rows [y0, y1) of it are copied, made opaque.
  const int width = area.width();
  for (int y = y0; y < y1; ++y) {
    auto* __restrict out = reinterpret_cast<std::uint32_t*>(frame.row(area.y0 + y)) + area.x0;
    const auto* __restrict in =
        reinterpret_cast<const std::uint32_t*>(source) + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = in[x] | kOpaque;
  }
}

bool X11WindowCapturer::readShm(PixelBuffer& frame, const PixelRect& area) {
  // The read goes in horizontal bands, all requested at once: while the server fills the next
  // band we copy the previous one, so its copy and ours overlap instead of adding up.
  xcb_connection_t* c = connection_->get();
  const int bands = std::clamp(area.width() * area.height() / kPixelsPerBand, 1,
                               std::min(kReadBands, area.height()));
  const int bandHeight = (area.height() + bands - 1) / bands;
  std::vector<xcb_shm_get_image_cookie_t> cookies;
  for (int y0 = 0; y0 < area.height(); y0 += bandHeight) {
    const int rows = std::min(bandHeight, area.height() - y0);
    cookies.push_back(xcb_shm_get_image(
        c, pixmap_, static_cast<std::int16_t>(borderWidth_ + area.x0),
        static_cast<std::int16_t>(borderWidth_ + area.y0 + y0),
        static_cast<std::uint16_t>(area.width()), static_cast<std::uint16_t>(rows), ~0u,
        XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->segment(),
        static_cast<std::uint32_t>(y0) * static_cast<std::uint32_t>(area.width()) * 4));
  }
  xcb_flush(c);
  bool ok = true;
  for (std::size_t band = 0; band < cookies.size(); ++band) {
    Reply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(c, cookies[band], nullptr));
    ok = ok && image != nullptr;
    if (!ok) continue;  // collect the remaining replies all the same
    const int y0 = static_cast<int>(band) * bandHeight;
    copyArea(frame, shm_->data(), area, y0, std::min(area.height(), y0 + bandHeight));
  }
  return ok;
}

bool X11WindowCapturer::readPlain(PixelBuffer& frame, const PixelRect& area) {
  xcb_connection_t* c = connection_->get();
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c,
      xcb_get_image(
          c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, static_cast<std::int16_t>(borderWidth_ + area.x0),
          static_cast<std::int16_t>(borderWidth_ + area.y0),
          static_cast<std::uint16_t>(area.width()), static_cast<std::uint16_t>(area.height()), ~0u),
      nullptr));
  if (!image) return false;
  copyArea(frame, xcb_get_image_data(image.get()), area, 0, area.height());
  return true;
}

}  // namespace orvalith
