/*
 * Opens a libwayland client connection, binds the globals capture and input need, and keeps a list
 * of outputs with their names and transforms. `connect` makes two bounded round trips: the first
 * lets `onGlobal` bind the globals, the second delivers the outputs' events to their listeners.
 * `roundtrip` replaces wl_display_roundtrip with a prepare_read, poll and read_events loop that
 * gives up at a deadline. Each global but wl_output is bound once, the first one offered;
 * `onGlobalRemove` drops outputs as they go. The destructor frees every bound object before
 * disconnecting.
 */
#include "platform/wlroots/wayland_display.h"

#include <fmt/format.h>
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-screencopy-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace orvalith::wlr {
namespace {

// copy_with_damage and buffer_done; older versions would need a second code path.
constexpr std::uint32_t kScreencopyVersion = 3;
constexpr std::chrono::seconds kRoundtripTimeout{5};

// Only the transform is kept; position, size and make are ignored.
void onOutputGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t, const char*, const char*,
                      std::int32_t transform) {
  static_cast<WaylandDisplay::Output*>(data)->transform = transform;
}
void onOutputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void onOutputDone(void*, wl_output*) {}
void onOutputScale(void*, wl_output*, std::int32_t) {}
// The name event comes only from wl_output version 4 on; with an older one the name stays empty.
void onOutputName(void* data, wl_output*, const char* name) {
  static_cast<WaylandDisplay::Output*>(data)->name = name;
}
void onOutputDescription(void*, wl_output*, const char*) {}

// Every event of the bound version gets a handler, even an empty one, because libwayland calls the
// listener's slot for each event that arrives.
const wl_output_listener kOutputListener = {onOutputGeometry, onOutputMode, onOutputDone,
                                            onOutputScale,    onOutputName, onOutputDescription};

template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t wanted) {
  // Binds at the lower of the offered and wanted versions, so neither side sees requests or events
  // it does not know.
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

}  // namespace

std::unique_ptr<WaylandDisplay> WaylandDisplay::connect(std::string& error) {
  // A null name lets libwayland take $WAYLAND_DISPLAY or its default.
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    error = fmt::format("cannot connect to the Wayland display \"{}\": {}", name(),
                        std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<WaylandDisplay> connection(new WaylandDisplay(display));
  static const wl_registry_listener listener = {&WaylandDisplay::onGlobal,
                                                &WaylandDisplay::onGlobalRemove};
  connection->registry_ = wl_display_get_registry(display);
  // The WaylandDisplay lives on the heap, so the pointer handed to the listener stays valid for
  // the connection's life.
  wl_registry_add_listener(connection->registry_, &listener, connection.get());
  // The first round trip lists the globals; the second brings the outputs' names and places.
  if (!connection->roundtrip() || !connection->roundtrip()) {
    // A nonzero error means the compositor ended the connection; zero means only that the deadline
    // passed.
    const int broken = wl_display_get_error(display);
    error = broken != 0 ? fmt::format("the Wayland compositor closed the connection ({})",
                                      std::strerror(broken))
                        : "the Wayland compositor did not answer within 5 s";
    // Dropping `connection` here runs the destructor, which frees what was bound and disconnects.
    return nullptr;
  }
  return connection;
}

std::string WaylandDisplay::name() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return name && *name ? name : "wayland-0";
}

WaylandDisplay::~WaylandDisplay() {
  // The objects are destroyed while the display is still connected, and the registry last among
  // them, before the disconnect.
  for (const auto& output : outputs_) release(output->output);
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (virtualPointers_) zwlr_virtual_pointer_manager_v1_destroy(virtualPointers_);
  if (virtualKeyboards_) zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboards_);
  if (seat_) wl_seat_destroy(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

// Version 3 and later let the compositor free its side too.
void WaylandDisplay::release(wl_output* output) {
  // Release sends a request to the compositor; destroy frees only the client's side.
  if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(output);
  } else {
    wl_output_destroy(output);
  }
}

int WaylandDisplay::fileDescriptor() const { return wl_display_get_fd(display_); }

// wl_display_roundtrip without a bound would wait for good on a compositor that stopped
// answering (suspended, hung); this gives up after a few seconds.
bool WaylandDisplay::roundtrip() {
  // `done` lives on this stack frame; the callback is destroyed before returning, so nothing can
  // write to it later.
  bool done = false;
  static const wl_callback_listener listener = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &listener, &done);
  const auto deadline = std::chrono::steady_clock::now() + kRoundtripTimeout;
  while (!done) {
    // prepare_read fails while events are already queued; dispatching them may run the sync
    // callback and end the loop.
    if (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) break;
      continue;
    }
    // Without the flush the sync request could stay queued and never reach the compositor; EAGAIN
    // only means the socket buffer is full.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
    // Once the deadline has passed, no poll is made and the loop ends as a timeout.
    const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      // A prepared read must be cancelled before the next prepare_read, so a retry after EINTR
      // starts over.
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
    // Reading queues the events, and dispatching them runs the sync callback that sets `done`.
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) break;
  }
  wl_callback_destroy(callback);
  // An answer that came with a fatal protocol error still counts as failure.
  return done && wl_display_get_error(display_) == 0;
}

void WaylandDisplay::onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                              const char* interface, std::uint32_t version) {
  auto* self = static_cast<WaylandDisplay*>(data);
  const std::string_view kind(interface);
  // A second wl_shm or seat offered later is ignored.
  if (kind == wl_shm_interface.name && !self->shm_) {
    self->shm_ = bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
  } else if (kind == wl_seat_interface.name && !self->seat_) {
    // Version 3 lets a keyboard asked for once be released on the compositor's side too.
    self->seat_ = bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
  } else if (kind == wl_output_interface.name) {
    // Each Output sits behind its own unique_ptr, so the address given to its listener stays put
    // when the vector grows.
    auto output = std::make_unique<Output>();
    output->globalName = name;
    output->output = bind<wl_output>(registry, name, wl_output_interface, version, 4);
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    self->outputs_.push_back(std::move(output));
  } else if (kind == zwlr_screencopy_manager_v1_interface.name && version >= kScreencopyVersion &&
             !self->screencopy_) {
    self->screencopy_ = bind<zwlr_screencopy_manager_v1>(
        registry, name, zwlr_screencopy_manager_v1_interface, version, kScreencopyVersion);
  } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name && !self->virtualPointers_) {
    self->virtualPointers_ = bind<zwlr_virtual_pointer_manager_v1>(
        registry, name, zwlr_virtual_pointer_manager_v1_interface, version, 1);
  } else if (kind == zwp_virtual_keyboard_manager_v1_interface.name && !self->virtualKeyboards_) {
    self->virtualKeyboards_ = bind<zwp_virtual_keyboard_manager_v1>(
        registry, name, zwp_virtual_keyboard_manager_v1_interface, version, 1);
  }
}

// Only outputs are followed; the removal of any other global leaves its object bound.
void WaylandDisplay::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<WaylandDisplay*>(data);
  auto& outputs = self->outputs_;
  const auto it = std::find_if(outputs.begin(), outputs.end(),
                               [&](const auto& output) { return output->globalName == name; });
  if (it == outputs.end()) return;
  // The wl_output is freed before the Output struct that holds it is erased.
  release((*it)->output);
  outputs.erase(it);
}

const WaylandDisplay::Output* WaylandDisplay::output(const std::string& name) const {
  for (const auto& output : outputs_) {
    // An unnamed output never matches, not even a request for an empty name.
    if (!output->name.empty() && output->name == name) return output.get();
  }
  // A compositor that names no outputs leaves one way to be sure: a single output.
  if (outputs_.size() == 1 && outputs_[0]->name.empty()) return outputs_[0].get();
  return nullptr;
}

std::string WaylandDisplay::missingInterfaces() const {
  std::vector<std::string_view> missing;
  if (!shm_) missing.push_back(wl_shm_interface.name);
  if (!screencopy_) missing.push_back("zwlr_screencopy_manager_v1 (version 3)");
  if (!virtualPointers_) missing.push_back(zwlr_virtual_pointer_manager_v1_interface.name);
  if (!virtualKeyboards_) missing.push_back(zwp_virtual_keyboard_manager_v1_interface.name);
  // With two globals missing this gives "wl_shm, zwlr_screencopy_manager_v1 (version 3)".
  return fmt::format("{}", fmt::join(missing, ", "));
}

}  // namespace orvalith::wlr
