#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/capture_stream.h"
#include "platform/x11/damage_history.h"
#include "platform/x11/x11_connection.h"

namespace orvalith {

class ShmSegment;

// The X side of one window capture: its own connection, the window redirected off-screen with
// Composite, a Damage object, an MIT-SHM segment and a frame pool. Used by one thread at a time.
class X11WindowCapturer {
 public:
  // Sets everything up; throws CaptureError (window missing, extension missing, ...).
  X11WindowCapturer(const std::string& displayName, xcb_window_t window,
                    const CaptureOptions& options);
  ~X11WindowCapturer();
  X11WindowCapturer(const X11WindowCapturer&) = delete;
  X11WindowCapturer& operator=(const X11WindowCapturer&) = delete;

  // Readable when events may be waiting.
  int fileDescriptor() const;
  // Handles every event xcb has received or can read without blocking. Returns true when the
  // window's content changed. Throws CaptureError when the window or the connection is gone.
  bool processEvents();
  // Whether the window has content to read (it is mapped).
  bool readable() const { return viewable_; }
  // Whether frames show the cursor, so that the pointer's moves matter.
  bool drawsCursor() const { return hasCursorImage_; }
  // Whether the pointer changed the picture since the last call: it moved relative to the window
  // (by hand, or warped by any client, which sends no motion event) or changed shape, while over
  // the window or near enough for its cursor to reach in, or it just left. A round trip. Throws
  // CaptureError when the connection is gone.
  bool pointerChanged();
  // Whether the window (or the frame around it) may have moved or changed size since the last
  // `readFrame`; true before the first.
  bool frameStale() const { return frameStale_; }
  // The client area in root coordinates when it differs from what the last call read; a round
  // trip. Throws CaptureError when the connection is gone.
  std::optional<Rect> readFrame();
  // The current content at the configured size, stamped with `presentationTime`. Null when no
  // pool frame is free or the content cannot be read right now. Throws CaptureError.
  std::shared_ptr<PixelBuffer> read(double presentationTime);

 private:
  bool namePixmap();
  // Listens to the structure of every window between ours and the root: the window manager moves
  // its frame, not the window inside it.
  void watchAncestors();
  // Asks for the events of pointer motion and cursor changes, for the cursor drawn in frames.
  void watchPointer();
  // Brings `frame` up to date with the window's content, cursor included. False when the pixmap
  // cannot be read now.
  bool readInto(PixelBuffer& frame);
  // Takes the window's damage into the history and returns the part of `frame` that must be read
  // again; none: all of it.
  std::optional<PixelRect> staleArea(const PixelBuffer& frame, const PixelRect& readable);
  // Reads the stale part of `readable` into `frame` and makes the rest of the frame opaque black.
  bool readContent(PixelBuffer& frame, const PixelRect& readable,
                   const std::optional<PixelRect>& stale);
  // Read `area` (window coordinates) of the pixmap into the same place of `frame`.
  bool readShm(PixelBuffer& frame, const PixelRect& area);
  bool readPlain(PixelBuffer& frame, const PixelRect& area);
  static void copyArea(PixelBuffer& frame, const std::uint8_t* source, const PixelRect& area,
                       int y0, int y1);

  std::unique_ptr<x11::X11Connection> connection_;
  xcb_window_t window_ = XCB_NONE;
  CaptureOptions options_;
  std::uint8_t damageEvent_ = 0;
  std::uint32_t damage_ = XCB_NONE;
  std::uint32_t damageRegion_ = XCB_NONE;  // XFixes region the damage is moved into; none: whole
  DamageHistory history_{16};
  xcb_pixmap_t pixmap_ = XCB_NONE;
  bool viewable_ = false;
  bool needName_ = true;  // the pixmap changes whenever the window is resized or (re)mapped
  bool frameStale_ = true;
  std::optional<Rect> frame_;
  std::optional<std::uint8_t> inputOpcode_;  // XInput 2's, when its raw motion is selected
  std::optional<std::uint8_t> cursorEvent_;  // XFixes' cursor notification
  bool pointerActivity_ = false;  // raw motion or a new cursor shape since the last check
  bool pointerNear_ = false;
  // Where the last check found the pointer, relative to the window's origin.
  std::optional<std::pair<int, int>> pointerOffset_;
  int windowWidth_ = 0;
  int windowHeight_ = 0;
  int borderWidth_ = 0;
  bool hasCursorImage_ = false;
  std::unique_ptr<ShmSegment> shm_;  // null: the slow GetImage path
  std::shared_ptr<PixelBufferPool> pool_;
};

}  // namespace orvalith
