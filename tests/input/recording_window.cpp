#include "recording_window.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orvalith::testing {
namespace {

struct Free {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

ReceivedEvent translate(const xcb_generic_event_t* event) {
  ReceivedEvent received;
  received.type = event->response_type & 0x7f;
  switch (received.type) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY: {
      // Key, button and motion events share one layout.
      const auto* input = reinterpret_cast<const xcb_button_press_event_t*>(event);
      received.detail = input->detail;
      received.x = input->event_x;
      received.y = input->event_y;
      received.state = input->state;
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      received.width = configure->width;
      received.height = configure->height;
      break;
    }
    default:
      break;
  }
  return received;
}

}  // namespace

RecordingWindow::RecordingWindow(const RecordingWindowSpec& spec) {
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_) != 0) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot open $DISPLAY");
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  window_ = xcb_generate_id(connection_);
  const std::uint32_t values[] = {
      0x303030, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                    XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                    XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_,
                    static_cast<std::int16_t>(spec.x), static_cast<std::int16_t>(spec.y),
                    static_cast<std::uint16_t>(spec.width), static_cast<std::uint16_t>(spec.height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

  const auto setProperty = [&](xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                               std::uint32_t length, const void* data) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property, type, format, length,
                        data);
  };
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  setProperty(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  setProperty(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
              static_cast<std::uint32_t>(spec.title.size()), spec.title.data());
  setProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(spec.title.size()),
              spec.title.data());
  const std::string wmClass = std::string("orvalith-input-test") + '\0' + spec.className + '\0';
  setProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(wmClass.size()),
              wmClass.data());
  // WM_HINTS: flags InputHint, input True: the window takes the keyboard focus when activated.
  const std::uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  setProperty(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  // WM_NORMAL_HINTS: USPosition | USSize, so the window manager keeps the asked geometry.
  std::uint32_t sizeHints[18] = {1 | 2};
  sizeHints[1] = static_cast<std::uint32_t>(spec.x);
  sizeHints[2] = static_cast<std::uint32_t>(spec.y);
  sizeHints[3] = static_cast<std::uint32_t>(spec.width);
  sizeHints[4] = static_cast<std::uint32_t>(spec.height);
  setProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
  // _MOTIF_WM_HINTS: flags Decorations, decorations none; the client area is the whole frame.
  const std::uint32_t motif[5] = {2, 0, 0, 0, 0};
  const xcb_atom_t motifAtom = atom("_MOTIF_WM_HINTS");
  setProperty(motifAtom, motifAtom, 32, 5, motif);

  const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootMask);
  xcb_map_window(connection_, window_);
  xcb_flush(connection_);
}

RecordingWindow::~RecordingWindow() {
  xcb_destroy_window(connection_, window_);
  xcb_disconnect(connection_);
}

xcb_atom_t RecordingWindow::atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : XCB_NONE;
}

bool RecordingWindow::waitFor(const std::function<bool(const std::vector<ReceivedEvent>&)>& ready,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  xcb_flush(connection_);
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
      received_.push_back(translate(event.get()));
    }
    if (ready(received_)) return true;
    // `ready` may have read events along with its replies: they are queued, not on the socket.
    if (Reply<xcb_generic_event_t> queued{xcb_poll_for_queued_event(connection_)}) {
      received_.push_back(translate(queued.get()));
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(connection_) != 0) return false;
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&descriptor, 1, static_cast<int>(left.count()));
  }
}

bool RecordingWindow::waitManaged() {
  // The root's property changes wake the wait; they are selected on this connection.
  return waitFor([this](const std::vector<ReceivedEvent>& events) {
    const bool mapped = std::any_of(events.begin(), events.end(),
                                    [](const auto& event) { return event.type == XCB_MAP_NOTIFY; });
    return mapped && isListed();
  });
}

bool RecordingWindow::isListed() {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection_,
                             xcb_get_property(connection_, 0, root_, atom("_NET_CLIENT_LIST"),
                                              XCB_ATOM_WINDOW, 0, 1u << 16),
                             nullptr));
  if (!reply) return false;
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(windows, windows + count, window_) != windows + count;
}

void RecordingWindow::setTitle(const std::string& title) {
  const auto length = static_cast<std::uint32_t>(title.size());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"),
                      atom("UTF8_STRING"), 8, length, title.data());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, length, title.data());
  xcb_flush(connection_);
}

Rect RecordingWindow::frame() {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window_, root_, 0, 0), nullptr));
  if (!geometry || !origin) return {};
  return {static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
          static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

void RecordingWindow::activate() {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window_;
  message.type = atom("_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 2;  // source: a pager, which no focus-stealing rule stops
  xcb_send_event(connection_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
}

xcb_window_t RecordingWindow::activeWindow() {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
      nullptr));
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) return XCB_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

xcb_keycode_t RecordingWindow::keycodeOf(xcb_keysym_t keysym, bool anyLevel) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      connection_,
      xcb_get_keyboard_mapping(
          connection_, setup->min_keycode,
          static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr));
  if (!mapping) return 0;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int count = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
  const int step = anyLevel ? 1 : mapping->keysyms_per_keycode;
  for (int i = 0; i < count; i += step) {
    if (keysyms[i] == keysym) {
      return static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
  }
  return 0;
}

}  // namespace orvalith::testing

namespace orvalith::testing {

bool RecordingWindow::isKeyDown(xcb_keycode_t keycode) {
  Reply<xcb_query_keymap_reply_t> keymap(
      xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
  return keymap && (keymap->keys[keycode / 8] & (1u << (keycode % 8))) != 0;
}

std::uint16_t RecordingWindow::pointerMask() {
  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  return pointer ? pointer->mask : 0;
}

}  // namespace orvalith::testing
