#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_output;
struct wl_seat;
struct wl_shm;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace orvalith::wlr {

// A connection to the Wayland compositor with the globals the host uses bound. Used by one
// thread at a time.
class WaylandDisplay {
 public:
  // $WAYLAND_DISPLAY's compositor, its globals read. Null, with the reason in `error`, when it
  // cannot be reached.
  static std::unique_ptr<WaylandDisplay> connect(std::string& error);

  // $WAYLAND_DISPLAY, or the name libwayland falls back to, for messages.
  static std::string name();

  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  wl_display* get() const { return display_; }
  int fileDescriptor() const;
  // Sends what is queued and waits until the compositor has handled it; false when the
  // connection broke or the compositor did not answer within 5 s.
  bool roundtrip();

  // Null when the compositor does not offer the global.
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  zwlr_virtual_pointer_manager_v1* virtualPointers() const { return virtualPointers_; }
  zwp_virtual_keyboard_manager_v1* virtualKeyboards() const { return virtualKeyboards_; }
  // The output sway calls `name` (the name wl_output version 4 tells). Null when there is none,
  // or when the compositor names no outputs and has several.
  struct Output;
  const Output* output(const std::string& name) const;

  // The interfaces a wlroots desktop must offer for capture and input that this one lacks,
  // comma-separated; empty when all are there.
  std::string missingInterfaces() const;

  struct Output {
    wl_output* output = nullptr;
    std::uint32_t globalName = 0;
    std::string name;
    std::int32_t transform = 0;  // wl_output_transform: rotated or flipped when not 0
  };

 private:
  explicit WaylandDisplay(wl_display* display) : display_(display) {}
  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void release(wl_output* output);
  static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  zwlr_virtual_pointer_manager_v1* virtualPointers_ = nullptr;
  zwp_virtual_keyboard_manager_v1* virtualKeyboards_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace orvalith::wlr
