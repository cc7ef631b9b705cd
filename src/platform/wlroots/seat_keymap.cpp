/*
 * Reads the seat's current XKB keymap by getting a temporary wl_keyboard, waiting one roundtrip
 * for its keymap event and then releasing it. onKeymap copies the shared text into the string
 * passed as listener data; every other keyboard event is ignored.
 */
#include "platform/wlroots/seat_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

#include "platform/wlroots/wayland_display.h"

namespace orvalith::wlr {
namespace {

// Keymaps are a few tens of KiB; anything far larger is not one.
constexpr std::uint32_t kMaxKeymapSize = 4u << 20;

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapSize) {
    // The mapping is read-only and private, and only the copy is kept.
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      const char* text = static_cast<const char*>(map);
      // strnlen stops at the terminating NUL or at size, so text without a NUL stays within the
      // mapping.
      static_cast<std::string*>(data)->assign(text, strnlen(text, size));
      munmap(map, size);
    }
  }
  // Closed in every case, also for another format, an oversized keymap or a failed mmap.
  close(fd);
}
void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {}
void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

// Each event gets a handler, including the ones that do nothing.
const wl_keyboard_listener kListener = {onKeymap, onEnter,     onLeave,
                                        onKey,    onModifiers, onRepeatInfo};

}  // namespace

std::string seatKeymap(WaylandDisplay& display) {
  if (!display.seat()) return {};
  std::string keymap;
  wl_keyboard* keyboard = wl_seat_get_keyboard(display.seat());
  // keymap lives on this frame, so the listener may write to it only during the roundtrip below.
  wl_keyboard_add_listener(keyboard, &kListener, &keymap);
  display.roundtrip();  // the keymap comes right after the keyboard
  // The release request needs that protocol version; older keyboards are only destroyed on the
  // client side.
  if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(keyboard);
  } else {
    wl_keyboard_destroy(keyboard);
  }
  return keymap;
}

}  // namespace orvalith::wlr
