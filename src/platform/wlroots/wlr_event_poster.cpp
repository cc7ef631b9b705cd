#include "platform/wlroots/wlr_event_poster.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/evdev_keys.h"
#include "platform/wlroots/seat_keymap.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/sway_tree.h"
#include "platform/wlroots/wayland_display.h"
#include "support/logger.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace orvalith::wlr {
namespace {

using Clock = std::chrono::steady_clock;

// Events right after a device appears were lost in trials: the compositor is still wiring it.
constexpr std::chrono::milliseconds kDeviceSettleTime{300};
constexpr std::chrono::seconds kReconnectDelay{2};
// The outputs rarely change; reading them for every motion would cost a round trip each.
constexpr std::chrono::seconds kLayoutLifetime{1};
// One wheel click, in the pointer axis' units (what libinput reports for a wheel).
constexpr double kAxisPerClick = 15.0;

// The keymap text in a sealed-size memory file the compositor maps; -1 on failure.
int keymapFile(const char* text, std::size_t size) {
  const int fd = memfd_create("orvalith-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, text + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

WlrEventPoster::WlrEventPoster() {
  xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // Made now rather than at the first event: on a desktop without real devices the seat gains
  // its pointer and keyboard only with these, and windows must bind them before input counts.
  connect();
}

WlrEventPoster::~WlrEventPoster() {
  disconnect();
  if (keyState_) xkb_state_unref(keyState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkbContext_) xkb_context_unref(xkbContext_);
}

void WlrEventPoster::disconnect() {
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  pointer_ = nullptr;
  keyboard_ = nullptr;
  if (display_) wl_display_flush(display_->get());
  display_.reset();
  // A new keyboard starts with nothing held or locked.
  if (keyState_) {
    xkb_state_unref(keyState_);
    keyState_ = xkb_state_new(keymap_);
  }
}

bool WlrEventPoster::ready() {
  if (!display_ && !connect()) return false;
  const auto wait = usableFrom_ - Clock::now();
  if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
  return true;
}

bool WlrEventPoster::connect() {
  const auto now = Clock::now();
  if (now < nextConnectAttempt_) return false;
  nextConnectAttempt_ = now + kReconnectDelay;
  std::string error;
  display_ = WaylandDisplay::connect(error);
  if (!display_) {
    logger().error("Input injection unavailable: {}", error);
    return false;
  }
  if (!display_->virtualPointers() || !display_->virtualKeyboards() || !display_->seat()) {
    logger().error(
        "Input injection unavailable: the compositor offers no virtual pointer "
        "and keyboard (zwlr_virtual_pointer_manager_v1, "
        "zwp_virtual_keyboard_manager_v1)");
    display_.reset();
    return false;
  }
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(display_->virtualPointers(),
                                                                    display_->seat());
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(display_->virtualKeyboards(),
                                                                      display_->seat());
  if (!display_->roundtrip()) {
    logger().error("Input injection unavailable: the compositor refused the virtual devices");
    disconnect();
    return false;
  }
  // A key goes by its position; what a position types is the desktop's layout. The keyboard
  // takes the keymap the seat uses now (the user's keyboard's, or the one sway configured for
  // this device), a US one when there is none.
  const bool seats = useKeymap(seatKeymap(*display_));
  if (keymap_) {
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = text ? std::strlen(text) + 1 : 0;
    const int fd = text ? keymapFile(text, size) : -1;
    std::free(text);
    if (fd >= 0) {
      zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(size));
      close(fd);
    }
  }
  if (!display_->roundtrip()) {
    logger().error("Input injection unavailable: the compositor refused the virtual devices");
    disconnect();
    return false;
  }
  usableFrom_ = Clock::now() + kDeviceSettleTime;
  logger().info("Input injection: virtual pointer and keyboard on the Wayland compositor ({})",
                seats ? "the seat's keymap" : "a US keymap: the seat has none yet");
  return true;
}

bool WlrEventPoster::useKeymap(const std::string& text) {
  xkb_keymap* keymap = nullptr;
  if (xkbContext_ && !text.empty()) {
    keymap = xkb_keymap_new_from_string(xkbContext_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  const bool fromSeat = keymap != nullptr;
  if (!keymap) keymap = evdev::usKeymap(xkbContext_);
  if (!keymap) {
    logger().error("Cannot build a keymap (xkeyboard-config missing?): keys are dropped");
  }
  if (keyState_) xkb_state_unref(keyState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  keyState_ = keymap ? xkb_state_new(keymap) : nullptr;
  return fromSeat;
}

void WlrEventPoster::flush() {
  wl_display* display = display_->get();
  // The compositor's messages (deleted ids, errors) are read so that its socket never fills.
  while (wl_display_prepare_read(display) != 0) {
    // A broken connection keeps its queue: dispatching would never empty it.
    if (wl_display_dispatch_pending(display) < 0) {
      logger().error("Input injection: lost the Wayland compositor ({})",
                     std::strerror(wl_display_get_error(display)));
      disconnect();
      return;
    }
  }
  pollfd fd{display_->fileDescriptor(), POLLIN, 0};
  if (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
    wl_display_read_events(display);
  } else {
    wl_display_cancel_read(display);
  }
  wl_display_dispatch_pending(display);
  // A full socket keeps the rest queued; a key or button left there would stay pressed until the
  // next event, so it goes out now (within a bound).
  for (int i = 0; i < 10 && wl_display_flush(display) < 0 && errno == EAGAIN; ++i) {
    pollfd writable{display_->fileDescriptor(), POLLOUT, 0};
    poll(&writable, 1, 10);
  }
  if (const int error = wl_display_get_error(display); error != 0) {
    logger().error("Input injection: lost the Wayland compositor ({})", std::strerror(error));
    disconnect();
  }
}

std::uint32_t WlrEventPoster::now() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

std::optional<Rect> WlrEventPoster::layout() {
  const auto now = Clock::now();
  if (layout_ && now < layoutReadAt_ + kLayoutLifetime) return layout_;
  if (!ipc_) {
    if (now < nextIpcAttempt_) return layout_;
    nextIpcAttempt_ = now + kReconnectDelay;
    std::string error;
    ipc_ = SwayIpc::connect(SwayIpc::socketPath(), error);
    if (!ipc_) {
      logger().warning("Pointer input needs sway's output layout: {}", error);
      return layout_;
    }
  }
  try {
    const std::vector<Rect> outputs = swayOutputs(ipc_->request(SwayIpc::MessageType::getOutputs));
    if (outputs.empty()) return layout_;
    double left = outputs[0].x, top = outputs[0].y;
    double right = left + outputs[0].width, bottom = top + outputs[0].height;
    for (const Rect& output : outputs) {
      left = std::min(left, output.x);
      top = std::min(top, output.y);
      right = std::max(right, output.x + output.width);
      bottom = std::max(bottom, output.y + output.height);
    }
    layout_ = Rect{left, top, right - left, bottom - top};
    layoutReadAt_ = now;
  } catch (const SwayIpcError& failure) {
    logger().warning("Lost sway's IPC socket: {}", failure.what());
    ipc_.reset();
  }
  return layout_;
}

bool WlrEventPoster::motion(ScreenPoint point) {
  const std::optional<Rect> box = layout();
  if (!box || box->width < 1 || box->height < 1) return false;
  // Absolute motion is a fraction of the layout's box.
  const auto width = static_cast<std::uint32_t>(box->width);
  const auto height = static_cast<std::uint32_t>(box->height);
  const auto x = static_cast<std::uint32_t>(
      std::clamp(std::lround(point.x - box->x), 0L, static_cast<long>(width) - 1));
  const auto y = static_cast<std::uint32_t>(
      std::clamp(std::lround(point.y - box->y), 0L, static_cast<long>(height) - 1));
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, now(), x, y, width, height);
  return true;
}

void WlrEventPoster::moveMouse(ScreenPoint point) {
  if (!ready() || !motion(point)) return;
  zwlr_virtual_pointer_v1_frame(pointer_);
  flush();
}

// A virtual pointer has no separate warp: the motion puts the cursor there.
void WlrEventPoster::warpCursor(ScreenPoint point) { moveMouse(point); }

void WlrEventPoster::button(MouseButton button, bool down, ScreenPoint point) {
  // A button where the pointer happens to be could land in another window.
  if (!ready() || !motion(point)) return;
  zwlr_virtual_pointer_v1_frame(pointer_);
  zwlr_virtual_pointer_v1_button(
      pointer_, now(), evdev::buttonCode(button),
      down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  flush();
}

void WlrEventPoster::buttonDown(MouseButton which, ScreenPoint point) {
  button(which, true, point);
}

void WlrEventPoster::buttonUp(MouseButton which, ScreenPoint point) { button(which, false, point); }

void WlrEventPoster::scroll(int clicks) {
  if (clicks == 0 || !ready()) return;
  // Wayland's axis grows downwards: a click up is a negative step.
  const int steps = -clicks;
  const std::uint32_t time = now();
  zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                        wl_fixed_from_double(kAxisPerClick * steps), steps);
  zwlr_virtual_pointer_v1_frame(pointer_);
  flush();
}

std::uint32_t WlrEventPoster::modifierMask(ModifierFlags flags) const {
  std::uint32_t mask = 0;
  for (const evdev::ModifierKey& modifier : evdev::modifierKeys()) {
    if (!flags.has(modifier.flag)) continue;
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, modifier.xkbModifier);
    if (index != XKB_MOD_INVALID) mask |= 1u << index;
  }
  return mask;
}

void WlrEventPoster::postKey(const KeyEvent& event) {
  // Connecting first: the keymap comes with the connection.
  if (!ready() || !keyState_) return;
  const int evdevCode = evdev::keyCode(keymap_, event.key);
  if (evdevCode == 0) {
    logger().debug("The keyboard has no key {}", event.key);
    return;
  }
  const auto code = static_cast<xkb_keycode_t>(evdevCode + evdev::kXkbKeycodeOffset);
  // The key sees exactly the event's modifiers besides the locks (Caps Lock, Num Lock) and
  // latches, which follow the keys sent as a keyboard's would; afterwards the keyboard shows
  // what is held.
  const auto sendModifiers = [&](std::uint32_t depressed) {
    zwp_virtual_keyboard_v1_modifiers(
        keyboard_, depressed, xkb_state_serialize_mods(keyState_, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(keyState_, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(keyState_, XKB_STATE_LAYOUT_EFFECTIVE));
  };
  sendModifiers(modifierMask(event.flags));
  zwp_virtual_keyboard_v1_key(
      keyboard_, now(), static_cast<std::uint32_t>(evdevCode),
      event.isDown ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(keyState_, code, event.isDown ? XKB_KEY_DOWN : XKB_KEY_UP);
  sendModifiers(xkb_state_serialize_mods(keyState_, XKB_STATE_MODS_DEPRESSED));
  flush();
}

}  // namespace orvalith::wlr
