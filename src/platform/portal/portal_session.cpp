#include "platform/portal/portal_session.h"

#include <utility>

#include "platform/portal/portal_bus.h"
#include "support/logger.h"

namespace orvalith::portal {
namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kWindowSource = 2;
constexpr std::uint32_t kHiddenCursor = 1;
constexpr std::uint32_t kEmbeddedCursor = 2;
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Short answers; the dialog of Start waits for the user.
constexpr auto kQuickAnswer = std::chrono::seconds(20);
constexpr auto kDialog = std::chrono::minutes(5);

std::uint32_t unsignedProperty(PortalBus& bus, const char* interface, const char* name,
                               bool& answered) {
  const Variant value = bus.property(interface, name);
  answered = answered || value;
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)
             ? g_variant_get_uint32(value.get())
             : 0;
}

std::string stringResult(GVariant* results, const char* key) {
  const char* text = nullptr;
  return results && g_variant_lookup(results, key, "&s", &text) ? text : "";
}

// Options with the request's handle token and, when given, more entries.
GVariant* options(const std::string& handleToken,
                  const std::function<void(GVariantBuilder&)>& more = {}) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handle_token",
                        g_variant_new_string(handleToken.c_str()));
  if (more) more(builder);
  return g_variant_builder_end(&builder);
}

GVariant* noOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

SharedStream firstStream(GVariant* results) {
  GVariant* streams =
      results ? g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")) : nullptr;
  if (!streams || g_variant_n_children(streams) == 0) {
    if (streams) g_variant_unref(streams);
    throw PortalError(PortalError::Code::failed, "The desktop shared no window");
  }
  SharedStream stream;
  GVariant* properties = nullptr;
  g_variant_get_child(streams, 0, "(u@a{sv})", &stream.nodeId, &properties);
  g_variant_lookup(properties, "size", "(ii)", &stream.width, &stream.height);
  g_variant_unref(properties);
  g_variant_unref(streams);
  return stream;
}

}  // namespace

std::optional<std::string> PortalFeatures::missing() const {
  if (!answered) return "no desktop portal answers on the D-Bus session bus";
  if (screenCastVersion == 0) return "the desktop portal offers no screen casting";
  if ((sourceTypes & kWindowSource) == 0) return "the desktop portal cannot share single windows";
  if (remoteDesktopVersion == 0) return "the desktop portal offers no remote desktop (input)";
  if ((deviceTypes & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
    return "the desktop portal's remote desktop lacks a keyboard or a pointer";
  }
  return std::nullopt;
}

PortalFeatures PortalFeatures::read(PortalBus& bus) {
  PortalFeatures features;
  bool& answered = features.answered;
  features.remoteDesktopVersion = unsignedProperty(bus, kRemoteDesktop, "version", answered);
  features.deviceTypes = unsignedProperty(bus, kRemoteDesktop, "AvailableDeviceTypes", answered);
  features.screenCastVersion = unsignedProperty(bus, kScreenCast, "version", answered);
  features.sourceTypes = unsignedProperty(bus, kScreenCast, "AvailableSourceTypes", answered);
  features.cursorModes = unsignedProperty(bus, kScreenCast, "AvailableCursorModes", answered);
  return features;
}

PortalSession::PortalSession(PortalBus& bus, std::string handle)
    : bus_(bus), handle_(std::move(handle)) {}

std::unique_ptr<PortalSession> PortalSession::open(PortalBus& bus, const PortalFeatures& features,
                                                   const std::string& restoreToken) {
  const std::string sessionToken = bus.newToken();
  const Variant created = bus.request(
      kRemoteDesktop, "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})", options(token, [&](GVariantBuilder& builder) {
                               g_variant_builder_add(&builder, "{sv}", "session_handle_token",
                                                     g_variant_new_string(sessionToken.c_str()));
                             }));
      },
      kQuickAnswer);
  const std::string handle = stringResult(created.get(), "session_handle");
  if (handle.empty()) {
    throw PortalError(PortalError::Code::failed, "The desktop portal opened no session");
  }
  std::unique_ptr<PortalSession> session(new PortalSession(bus, handle));
  // Watched from the start: a session closed while the dialog is open ends the wait below.
  bus.watchSession(handle, [closing = session->closing_] {
    std::function<void()> callback;
    {
      std::lock_guard lock(closing->mutex);
      closing->closed = true;
      callback = closing->callback;
    }
    if (callback) callback();
  });

  bus.request(
      kRemoteDesktop, "SelectDevices",
      [&](const std::string& token) {
        return g_variant_new("(o@a{sv})", handle.c_str(),
                             options(token, [&](GVariantBuilder& builder) {
                               g_variant_builder_add(&builder, "{sv}", "types",
                                                     g_variant_new_uint32(kKeyboard | kPointer));
                               // Remote-desktop sessions persist through their devices.
                               if (!features.canRemember()) return;
                               g_variant_builder_add(&builder, "{sv}", "persist_mode",
                                                     g_variant_new_uint32(kPersistUntilRevoked));
                               if (restoreToken.empty()) return;
                               g_variant_builder_add(&builder, "{sv}", "restore_token",
                                                     g_variant_new_string(restoreToken.c_str()));
                             }));
      },
      kQuickAnswer);

  const std::uint32_t cursorMode =
      (features.cursorModes & kEmbeddedCursor) != 0 ? kEmbeddedCursor : kHiddenCursor;
  bus.request(
      kScreenCast, "SelectSources",
      [&](const std::string& token) {
        return g_variant_new(
            "(o@a{sv})", handle.c_str(), options(token, [&](GVariantBuilder& builder) {
              g_variant_builder_add(&builder, "{sv}", "types", g_variant_new_uint32(kWindowSource));
              g_variant_builder_add(&builder, "{sv}", "multiple", g_variant_new_boolean(FALSE));
              g_variant_builder_add(&builder, "{sv}", "cursor_mode",
                                    g_variant_new_uint32(cursorMode));
            }));
      },
      kQuickAnswer);

  const Variant started = bus.request(
      kRemoteDesktop, "Start",
      [&](const std::string& token) {
        return g_variant_new("(os@a{sv})", handle.c_str(), "", options(token));
      },
      kDialog);
  session->stream_ = firstStream(started.get());
  session->restoreToken_ = stringResult(started.get(), "restore_token");
  std::uint32_t devices = 0;
  if (started && g_variant_lookup(started.get(), "devices", "u", &devices) &&
      (devices & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
    logger().warning("The desktop allowed no {} for the shared window: input there is dropped",
                     (devices & (kKeyboard | kPointer)) == 0 ? "keyboard and pointer"
                     : (devices & kKeyboard) == 0            ? "keyboard"
                                                             : "pointer");
  }
  return session;
}

PortalSession::~PortalSession() { close(); }

int PortalSession::openPipeWireRemote() { return bus_.openPipeWireRemote(handle_); }

void PortalSession::onClosed(std::function<void()> closed) {
  bool already = false;
  {
    std::lock_guard lock(closing_->mutex);
    closing_->callback = closed;
    already = closing_->closed;
  }
  if (already && closed) closed();
}

void PortalSession::close() {
  {
    std::lock_guard lock(closing_->mutex);
    if (closing_->closed) return;
    closing_->closed = true;
    closing_->callback = nullptr;
  }
  bus_.forgetSession(handle_);
  bus_.closeSession(handle_);
}

bool PortalSession::isClosed() const {
  std::lock_guard lock(closing_->mutex);
  return closing_->closed;
}

void PortalSession::pointerMotion(double x, double y) {
  bus_.send(kRemoteDesktop, "NotifyPointerMotionAbsolute",
            g_variant_new("(o@a{sv}udd)", handle_.c_str(), noOptions(), stream_.nodeId, x, y));
}

void PortalSession::pointerButton(int button, bool pressed) {
  bus_.send(kRemoteDesktop, "NotifyPointerButton",
            g_variant_new("(o@a{sv}iu)", handle_.c_str(), noOptions(), button, pressed ? 1u : 0u));
}

void PortalSession::scroll(int steps) {
  constexpr std::uint32_t kVertical = 0;
  bus_.send(kRemoteDesktop, "NotifyPointerAxisDiscrete",
            g_variant_new("(o@a{sv}ui)", handle_.c_str(), noOptions(), kVertical, steps));
}

void PortalSession::key(int keycode, bool pressed) {
  bus_.send(kRemoteDesktop, "NotifyKeyboardKeycode",
            g_variant_new("(o@a{sv}iu)", handle_.c_str(), noOptions(), keycode, pressed ? 1u : 0u));
}

}  // namespace orvalith::portal
