/*
 * Talks to the desktop portal over a private D-Bus session connection whose signals are dispatched
 * on a dedicated GLib main loop thread. Synchronous calls run on the caller's thread; request()
 * also registers a Waiting entry under the request's object path, and onResponse, on the bus
 * thread, fills it and wakes the caller. Sessions registered with watchSession get their callback
 * once, when the portal closes them, the portal vanishes or the connection closes. interrupt makes
 * pending and later requests fail, and the destructor stops the loop thread before closing the
 * connection.
 */
#include "platform/portal/portal_bus.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <utility>

#include "support/logger.h"
#include "support/thread_name.h"

namespace orvalith::portal {
namespace {

// The portal's well-known bus name and object path, used for every call and signal filter.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// A response of our own, beside the portal's 0 (done), 1 (cancelled) and 2 (failed).
constexpr std::uint32_t kInterrupted = 100;

// Lets unique_ptr free a GError, so every error path releases it.
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

// Example: "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: denied" becomes "denied
// (org.freedesktop.DBus.Error.AccessDenied)"; a message without that exact prefix is kept whole.
std::string describe(const GError* error) {
  std::string text = error ? error->message : "unknown error";
  // GDBus prefixes remote errors with their D-Bus name; the message alone reads better.
  if (error && g_dbus_error_is_remote_error(error)) {
    if (char* name = g_dbus_error_get_remote_error(error)) {
      const std::string prefix = std::string("GDBus.Error:") + name + ": ";
      if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size()) + " (" + name + ")";
      g_free(name);
    }
  }
  return text;
}

// A missing service, method or interface, or a closed connection, means the portal cannot be used
// at all; any other error is an ordinary failure.
PortalError::Code codeOf(const GError* error) {
  if (error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))) {
    return PortalError::Code::unavailable;
  }
  return PortalError::Code::failed;
}

}  // namespace

// Shared between the requesting thread and the bus thread; held by shared_ptr, so a response that
// copied the pointer still has a live target after the entry leaves waiting_.
struct PortalBus::Waiting {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::uint32_t> response;  // 0 success, 1 cancelled by the user, 2 other
  Variant results;
  std::string failure;  // why, for an answer of our own
};

PortalBus::PortalBus() {
  // Signals and the connection's own "closed" are dispatched to the context that was the
  // thread's default when they were set up: the bus thread's.
  context_ = g_main_context_new();
  // The context is the thread default only while connecting and subscribing, then popped so the
  // constructing thread's own default is restored before the loop thread takes the context over.
  loop_ = g_main_loop_new(context_, FALSE);
  g_main_context_push_thread_default(context_);
  // If connecting throws, the context is popped and the loop and context released before
  // rethrowing; nothing else exists yet.
  try {
    connect();
  } catch (...) {
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    throw;
  }
  responseSubscription_ = g_dbus_connection_signal_subscribe(
      connection_, kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalBus::onResponse, this, nullptr);
  closedSubscription_ = g_dbus_connection_signal_subscribe(
      connection_, kPortalName, "org.freedesktop.portal.Session", "Closed", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalBus::onSessionClosed, this, nullptr);
  // A closed connection interrupts every request and ends every watched session.
  g_signal_connect(connection_, "closed", G_CALLBACK(&PortalBus::onConnectionClosed), this);
  // Sessions live in the portal's process: when it goes, so do they, without a word.
  portalWatch_ =
      g_bus_watch_name_on_connection(connection_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     nullptr, &PortalBus::onPortalVanished, this, nullptr);
  g_main_context_pop_thread_default(context_);

  // The loop thread makes the context its default again, so sources attached while it runs
  // dispatch there.
  thread_ = std::thread([this] {
    nameThisThread("orv-portal");
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

void PortalBus::connect() {
  GError* raw = nullptr;
  // With no session bus address the portal is reported as unavailable rather than failed.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!address) {
    Error error(raw);
    throw PortalError(PortalError::Code::unavailable,
                      "No D-Bus session bus: " + describe(error.get()));
  }
  // A connection of our own: the portal ties sessions to it, and nothing else in the process
  // (toolkits share the default one) can close it under us.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  g_free(address);
  if (!connection_) {
    Error error(raw);
    throw PortalError(PortalError::Code::unavailable,
                      "Cannot connect to the D-Bus session bus: " + describe(error.get()));
  }
  // Exit-on-close is turned off explicitly; a closed connection is handled by onConnectionClosed
  // instead.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);

  // Request paths spell the unique name ":1.42" as "1_42".
  senderPath_ = g_dbus_connection_get_unique_name(connection_) + 1;
  std::replace(senderPath_.begin(), senderPath_.end(), '.', '_');
}

// Teardown order: interrupt wakes any waiting request, callbacks are detached so none reach this
// object, the loop is quit and joined, and only then is the connection closed and released.
PortalBus::~PortalBus() {
  interrupt();
  g_signal_handlers_disconnect_by_data(connection_, this);
  g_dbus_connection_signal_unsubscribe(connection_, responseSubscription_);
  g_dbus_connection_signal_unsubscribe(connection_, closedSubscription_);
  g_bus_unwatch_name(portalWatch_);
  // Quit from inside the loop: a quit before the thread got to run the loop would be lost.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  // Closing our connection ends every portal session still open on it.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Throws PortalError on any failure, with the code from codeOf and the method named in the text; a
// reply is returned wrapped in a Variant.
Variant PortalBus::call(const char* interface, const char* method, GVariant* parameters,
                        std::chrono::milliseconds timeout) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kPortalName, kPortalPath, interface,
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(timeout.count()), nullptr, &raw);
  if (!reply) {
    Error error(raw);
    throw PortalError(codeOf(error.get()), std::string("The desktop portal's ") + method +
                                               " failed: " + describe(error.get()));
  }
  return Variant(reply);
}

// Fire-and-forget call with a 1 s timeout: failures are logged at debug level and never thrown.
void PortalBus::send(const char* interface, const char* method, GVariant* parameters) {
  try {
    call(interface, method, parameters, std::chrono::seconds(1));
  } catch (const PortalError& error) {
    logger().debug("{}", error.what());
  }
}

Variant PortalBus::request(const char* interface, const char* method,
                           const std::function<GVariant*(const std::string&)>& parameters,
                           std::chrono::milliseconds timeout) {
  // Example: the seventh token, "orvalith7", from sender "1_42" gives
  // /org/freedesktop/portal/desktop/request/1_42/orvalith7, the path the portal's Response signal
  // comes from.
  const std::string token = newToken();
  const std::string path = std::string(kPortalPath) + "/request/" + senderPath_ + "/" + token;
  auto waiting = std::make_shared<Waiting>();
  {
    // Registered before the call: the response may come before the call's reply.
    std::lock_guard lock(mutex_);
    // Once interrupted, every new request fails at once with the stored reason.
    if (interrupted_) throw PortalError(PortalError::Code::unavailable, *interrupted_);
    waiting_[path] = waiting;
  }
  const auto forget = [&] {
    std::lock_guard lock(mutex_);
    waiting_.erase(path);
  };
  try {
    // The parameters are built with the token, so the portal's request path matches the one
    // registered above.
    call(interface, method, parameters(token));
  } catch (...) {
    forget();
    throw;
  }
  std::unique_lock lock(waiting->mutex);
  // The predicate covers spurious wakeups and a response that arrived before the wait began.
  const bool answered =
      waiting->changed.wait_for(lock, timeout, [&] { return waiting->response.has_value(); });
  lock.unlock();
  // The entry is removed on every outcome, so a late Response for this path finds nothing and is
  // dropped.
  forget();
  if (!answered) {
    // Takes the dialog away, if one is still open.
    g_dbus_connection_call(connection_, kPortalName, path.c_str(), "org.freedesktop.portal.Request",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
    // The timeout is shown in whole seconds, rounded down: 1500 ms reads as 1 s.
    throw PortalError(PortalError::Code::failed, std::string("The desktop portal did not answer ") +
                                                     method + " within " +
                                                     std::to_string(timeout.count() / 1000) + " s");
  }
  // Only 0 yields results; 1 is the user's cancel, kInterrupted carries the interrupt or vanish
  // reason, and anything else is a refusal.
  switch (*waiting->response) {
    case 0:
      return std::move(waiting->results);
    case 1:
      throw PortalError(PortalError::Code::cancelled,
                        std::string("Cancelled in the desktop's dialog (") + method + ")");
    case kInterrupted:
      throw PortalError(PortalError::Code::unavailable, waiting->failure);
    default:
      throw PortalError(PortalError::Code::failed,
                        std::string("The desktop portal refused ") + method);
  }
}

// The first reason sticks for later requests; each call still ends whatever is waiting now.
void PortalBus::interrupt(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (!interrupted_) interrupted_ = reason;
  endWaiting(reason);
}

// Caller holds mutex_. Every pending request is answered with kInterrupted and the reason; the
// entries stay in waiting_ until their own request forgets them.
void PortalBus::endWaiting(const std::string& reason) {
  for (auto& [path, waiting] : waiting_) {
    std::lock_guard waitingLock(waiting->mutex);
    waiting->response = kInterrupted;
    waiting->failure = reason;
    waiting->changed.notify_all();
  }
}

int PortalBus::openPipeWireRemote(const std::string& session) {
  GError* raw = nullptr;
  GUnixFDList* descriptors = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, kPortalName, kPortalPath, "org.freedesktop.portal.ScreenCast",
      "OpenPipeWireRemote", g_variant_new("(oa{sv})", session.c_str(), nullptr),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &descriptors, nullptr, &raw);
  if (!reply) {
    Error error(raw);
    throw PortalError(codeOf(error.get()),
                      "The desktop portal gave no PipeWire connection: " + describe(error.get()));
  }
  // The reply carries an index into the attached descriptor list, not the descriptor itself;
  // g_unix_fd_list_get returns a duplicate the caller owns, so the list can be released.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int fd = descriptors ? g_unix_fd_list_get(descriptors, index, &raw) : -1;
  if (descriptors) g_object_unref(descriptors);
  if (fd < 0) {
    Error error(raw);
    throw PortalError(PortalError::Code::failed,
                      "The desktop portal's PipeWire connection came without a descriptor: " +
                          describe(error.get()));
  }
  return fd;
}

// Asynchronous: the call is sent without waiting for or reading a reply.
void PortalBus::closeSession(const std::string& session) {
  g_dbus_connection_call(connection_, kPortalName, session.c_str(),
                         "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// A failed call, or a reply not shaped as (v), gives an empty Variant; otherwise the inner value
// is unwrapped.
Variant PortalBus::property(const char* interface, const char* name) {
  Variant reply;
  try {
    reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  } catch (const PortalError&) {
    return nullptr;
  }
  if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

// A second watch on the same handle replaces the first callback.
void PortalBus::watchSession(const std::string& handle, std::function<void()> closed) {
  std::lock_guard lock(mutex_);
  sessions_[handle] = std::move(closed);
}

void PortalBus::forgetSession(const std::string& handle) {
  std::lock_guard lock(mutex_);
  sessions_.erase(handle);
}

std::string PortalBus::newToken() {
  std::lock_guard lock(mutex_);
  return "orvalith" + std::to_string(++tokenCounter_);
}

// Runs on the bus thread. Responses for unregistered paths are ignored; a malformed signal is
// dropped, and the request then waits until its timeout.
void PortalBus::onResponse(GDBusConnection*, const char*, const char* path, const char*,
                           const char*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<PortalBus*>(data);
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(self->mutex_);
    const auto found = self->waiting_.find(path);
    if (found == self->waiting_.end()) return;
    waiting = found->second;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  std::uint32_t response = 2;
  GVariant* results = nullptr;
  // The @a{sv} form hands back a new reference to the results, which the Waiting entry then holds.
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  std::lock_guard lock(waiting->mutex);
  waiting->response = response;
  waiting->results.reset(results);
  waiting->changed.notify_all();
}

// The callback is taken out of the map under the lock and run outside it, so it runs once and may
// call back into the bus.
void PortalBus::onSessionClosed(GDBusConnection*, const char*, const char* path, const char*,
                                const char*, GVariant*, gpointer data) {
  auto* self = static_cast<PortalBus*>(data);
  std::function<void()> closed;
  {
    std::lock_guard lock(self->mutex_);
    const auto found = self->sessions_.find(path);
    if (found == self->sessions_.end()) return;
    closed = std::move(found->second);
    self->sessions_.erase(found);
  }
  closed();
}

// A closed connection is final: requests are interrupted for good and every watched session is
// told it closed.
void PortalBus::onConnectionClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* self = static_cast<PortalBus*>(data);
  self->interrupt("The connection to the desktop portal was closed");
  self->closeAllSessions();
}

// Unlike a closed connection, this does not set interrupted_, so only the requests pending now
// fail.
void PortalBus::onPortalVanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<PortalBus*>(data);
  bool hadSessions = false;
  {
    std::lock_guard lock(self->mutex_);
    hadSessions = !self->sessions_.empty();
    self->endWaiting("The desktop portal went away");
  }
  // Also called once at the start when no portal runs yet: nothing to end then.
  if (!hadSessions) return;
  logger().warning("The desktop portal went away; its shared windows went with it");
  self->closeAllSessions();
}

// Swapping the map out under the lock runs each callback once, outside the lock, and leaves no
// sessions watched.
void PortalBus::closeAllSessions() {
  std::map<std::string, std::function<void()>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& [handle, closed] : sessions) closed();
}

}  // namespace orvalith::portal
