#include "platform/x11/x11_screen_capture_service.h"

#include <fmt/format.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>

#include "platform/x11/x11_window_stream.h"

namespace orvalith {

using x11::Reply;

namespace {

// The largest property we read, in 32-bit units: 16 MiB holds several 512x512 icons.
constexpr std::uint32_t kMaxPropertyLength = 1u << 22;

xcb_get_property_cookie_t getProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                      std::uint32_t length = 4096) {
  return xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
}

std::optional<std::string> propertyText(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  return std::string(data, xcb_get_property_value_length(reply));
}

std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<std::uint32_t> propertyCardinals(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->type == XCB_NONE || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
}

std::string processName(std::int32_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

// The window manager's check window, when an EWMH window manager runs. A window manager that
// died leaves the root's property behind; the check window itself then is gone or no longer
// points to itself.
xcb_window_t supportingWmWindow(x11::X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  const xcb_atom_t check = connection.atoms().netSupportingWmCheck;
  const auto read = [&](xcb_window_t window) -> xcb_window_t {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, getProperty(c, window, check, 1), nullptr));
    const std::vector<std::uint32_t> values = propertyCardinals(reply.get());
    return values.empty() ? XCB_NONE : values.front();
  };
  const xcb_window_t window = read(connection.root());
  return window != XCB_NONE && read(window) == window ? window : XCB_NONE;
}

struct WindowCookies {
  xcb_window_t window;
  bool managed;
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t netWmName;
  xcb_get_property_cookie_t wmName;
  xcb_get_property_cookie_t wmClass;
  xcb_get_property_cookie_t pid;
  xcb_get_property_cookie_t state;
  xcb_get_property_cookie_t types;
};

std::vector<SCDisplay> displays(x11::X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  std::vector<SCDisplay> result;
  if (connection.hasExtension(&xcb_randr_id)) {
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
      Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
          c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
      if (monitors) {
        std::uint32_t index = 0;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          result.push_back(SCDisplay{
              ++index,
              CGRect{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                     static_cast<double>(it.data->width), static_cast<double>(it.data->height)}});
        }
      }
    }
  }
  if (result.empty()) {
    const xcb_screen_t* screen = connection.screen();
    result.push_back(SCDisplay{1, CGRect{0, 0, static_cast<double>(screen->width_in_pixels),
                                         static_cast<double>(screen->height_in_pixels)}});
  }
  return result;
}

}  // namespace

std::shared_ptr<X11ScreenCaptureService> X11ScreenCaptureService::create(std::string displayName) {
  return std::shared_ptr<X11ScreenCaptureService>(
      new X11ScreenCaptureService(std::move(displayName)));
}

x11::X11Connection& X11ScreenCaptureService::connection() {
  if (connection_ && connection_->hasError()) connection_.reset();
  if (!connection_) {
    auto connection = x11::X11Connection::open(displayName_);
    // What a window capture needs; without it nothing here would be of use.
    const std::pair<xcb_extension_t*, const char*> required[] = {
        {&xcb_composite_id, "Composite"}, {&xcb_damage_id, "Damage"}, {&xcb_shm_id, "MIT-SHM"}};
    for (const auto& [extension, name] : required) {
      if (!connection->hasExtension(extension)) {
        throw CaptureError(
            CaptureError::Code::missingExtension,
            fmt::format("Screen capture needs an X11 session with the {} extension", name));
      }
    }
    connection_ = std::move(connection);
  }
  return *connection_;
}

ShareableContent X11ScreenCaptureService::shareableContent(bool excludeDesktopWindows,
                                                           bool onScreenWindowsOnly) {
  std::lock_guard lock(mutex_);
  x11::X11Connection& connection = this->connection();
  xcb_connection_t* c = connection.get();
  const x11::Atoms& atoms = connection.atoms();

  // Candidates front to back. With a window manager its client list is the truth (stacking order
  // is bottom to top); windows it does not manage (withdrawn ones) are added for lookups only.
  std::vector<std::pair<xcb_window_t, bool>> candidates;  // window, managed
  const xcb_window_t wmWindow = supportingWmWindow(connection);
  std::set<xcb_window_t> clients;
  if (wmWindow != XCB_NONE) {
    Reply<xcb_get_property_reply_t> stacking(xcb_get_property_reply(
        c, getProperty(c, connection.root(), atoms.netClientListStacking, 65536), nullptr));
    std::vector<std::uint32_t> list = propertyCardinals(stacking.get());
    if (list.empty()) {
      Reply<xcb_get_property_reply_t> plain(xcb_get_property_reply(
          c, getProperty(c, connection.root(), atoms.netClientList, 65536), nullptr));
      list = propertyCardinals(plain.get());
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (clients.insert(*it).second) candidates.emplace_back(*it, true);
    }
  }
  if (wmWindow == XCB_NONE || !onScreenWindowsOnly) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    if (!tree && connection.hasError()) {
      throw CaptureError(CaptureError::Code::unavailable, "Lost the connection to the X server");
    }
    if (!tree) {
      throw CaptureError(CaptureError::Code::failed, "Cannot read the X11 window tree");
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
      if (children[i] == wmWindow || clients.contains(children[i])) continue;
      candidates.emplace_back(children[i], wmWindow == XCB_NONE);
    }
  }

  // One round trip for all: send every request, then collect the replies.
  std::vector<WindowCookies> cookies;
  cookies.reserve(candidates.size());
  for (const auto& [window, managed] : candidates) {
    cookies.push_back(WindowCookies{
        window,
        managed,
        xcb_get_window_attributes(c, window),
        xcb_get_geometry(c, window),
        xcb_translate_coordinates(c, window, connection.root(), 0, 0),
        getProperty(c, window, atoms.netWmName),
        getProperty(c, window, XCB_ATOM_WM_NAME),
        getProperty(c, window, XCB_ATOM_WM_CLASS),
        getProperty(c, window, atoms.netWmPid, 1),
        getProperty(c, window, atoms.netWmState, 64),
        getProperty(c, window, atoms.netWmWindowType, 64),
    });
  }

  ShareableContent content;
  for (const WindowCookies& w : cookies) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, w.attributes, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, w.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, w.origin, nullptr));
    Reply<xcb_get_property_reply_t> netWmName(xcb_get_property_reply(c, w.netWmName, nullptr));
    Reply<xcb_get_property_reply_t> wmName(xcb_get_property_reply(c, w.wmName, nullptr));
    Reply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, w.wmClass, nullptr));
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, w.pid, nullptr));
    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, w.state, nullptr));
    Reply<xcb_get_property_reply_t> types(xcb_get_property_reply(c, w.types, nullptr));
    if (!attributes || !geometry || !origin) continue;  // gone since the list was read
    if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || attributes->override_redirect) {
      continue;  // menus, tooltips and other transient surfaces
    }

    SCWindow window;
    window.windowID = w.window;
    window.frame =
        CGRect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
               static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    if (auto text = propertyText(netWmName.get())) {
      window.title = std::move(text);
    } else if (auto legacy = propertyText(wmName.get())) {
      window.title = wmName->type == XCB_ATOM_STRING ? latin1ToUtf8(*legacy) : *legacy;
    }
    std::string className;
    if (auto classes = propertyText(wmClass.get())) {
      // "instance\0class\0"
      const std::size_t split = classes->find('\0');
      if (split != std::string::npos) {
        className = classes->substr(split + 1);
        className = className.substr(0, className.find('\0'));
      }
    }
    const std::vector<std::uint32_t> pidValue = propertyCardinals(pid.get());
    const std::int32_t processID = pidValue.empty() ? 0 : static_cast<std::int32_t>(pidValue[0]);
    if (!w.managed && !window.title && className.empty()) continue;  // not an application window
    if (!className.empty() || processID != 0) {
      window.owningApplication = RunningApplication{
          className, className.empty() ? processName(processID) : className, processID};
    }

    bool hidden = false;
    for (std::uint32_t atom : propertyCardinals(state.get())) {
      hidden = hidden || atom == atoms.netWmStateHidden;
    }
    window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
    window.windowType = WindowType::normal;
    for (std::uint32_t atom : propertyCardinals(types.get())) {
      auto known = std::find(atoms.windowTypes.begin(), atoms.windowTypes.end(), atom);
      if (known != atoms.windowTypes.end()) {
        window.windowType = static_cast<WindowType>(known - atoms.windowTypes.begin());
        break;
      }
    }

    if (onScreenWindowsOnly && !window.isOnScreen) continue;
    if (excludeDesktopWindows &&
        (window.windowType == WindowType::desktop || window.windowType == WindowType::dock)) {
      continue;
    }
    content.windows.push_back(std::move(window));
  }
  if (connection.hasError()) {
    throw CaptureError(CaptureError::Code::unavailable, "Lost the connection to the X server");
  }
  content.displays = displays(connection);
  return content;
}

std::vector<IconImage> X11ScreenCaptureService::windowIcons(std::uint32_t windowID) {
  std::lock_guard lock(mutex_);
  x11::X11Connection& connection = this->connection();
  xcb_connection_t* c = connection.get();
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, getProperty(c, windowID, connection.atoms().netWmIcon, kMaxPropertyLength), nullptr));
  const std::vector<std::uint32_t> values = propertyCardinals(reply.get());
  // width, height, then width * height ARGB pixels; repeated once per size.
  std::vector<IconImage> icons;
  std::size_t i = 0;
  while (i + 2 <= values.size()) {
    const std::uint64_t width = values[i], height = values[i + 1];
    const std::uint64_t count = width * height;
    if (width == 0 || height == 0 || count > values.size() - i - 2) break;
    IconImage icon;
    icon.width = static_cast<int>(width);
    icon.height = static_cast<int>(height);
    icon.argb.assign(values.begin() + i + 2, values.begin() + i + 2 + count);
    icons.push_back(std::move(icon));
    i += 2 + count;
  }
  return icons;
}

std::unique_ptr<SCStream> X11ScreenCaptureService::makeStream(
    const SCContentFilter& filter, const SCStreamConfiguration& configuration,
    SCStreamOutput& output) {
  if (configuration.width == 0 || configuration.height == 0) {
    throw CaptureError(CaptureError::Code::failed,
                       fmt::format("Cannot capture window {} at size {}x{}", filter.windowID,
                                   configuration.width, configuration.height));
  }
  return std::make_unique<X11WindowStream>(displayName_, filter, configuration, output);
}

}  // namespace orvalith
