#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvalith::portal {

// A failure to talk to the desktop portal; `what()` is for the user.
class PortalError : public std::runtime_error {
 public:
  enum class Code { unavailable, cancelled, failed };
  PortalError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

// Owns a GVariant reference (or none).
struct VariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A connection of our own to the session bus and the desktop portal's request and session
// signals. Methods are called from any thread; the signals are dispatched on a thread of this
// object ("orv-portal").
class PortalBus {
 public:
  // Throws PortalError when the session bus cannot be reached.
  PortalBus();
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // A portal method call that answers at once; throws PortalError.
  Variant call(const char* interface, const char* method, GVariant* parameters,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A call whose failure is dropped (input events). Each waits for its answer: the portal
  // handles calls on several threads, and only one at a time keeps them in order.
  void send(const char* interface, const char* method, GVariant* parameters);
  // A portal method that answers with a request (its options carry `handle_token`): waits for
  // the request's Response and gives its results. Throws PortalError: `cancelled` when the user
  // dismissed the dialog, `unavailable` after `interrupt` or when the bus went away.
  Variant request(const char* interface, const char* method,
                  const std::function<GVariant*(const std::string& handleToken)>& parameters,
                  std::chrono::milliseconds timeout);
  // Ends every request waiting now and refuses those to come (shutting down): they fail as
  // `unavailable` with `reason`.
  void interrupt(const std::string& reason = "The host is stopping");

  // A descriptor of a PipeWire connection that sees the streams of `session`; throws PortalError.
  int openPipeWireRemote(const std::string& session);
  // Asks the portal to end `session` (not awaited).
  void closeSession(const std::string& session);

  // A property of the portal object, or none.
  Variant property(const char* interface, const char* name);

  // `closed` runs on the bus thread when the portal closes the session `handle`, or when the
  // portal or the bus goes away. Until `forgetSession`.
  void watchSession(const std::string& handle, std::function<void()> closed);
  void forgetSession(const std::string& handle);

  // A fresh token for a request or session handle.
  std::string newToken();

 private:
  struct Waiting;

  static void onResponse(GDBusConnection*, const char*, const char* path, const char*, const char*,
                         GVariant* parameters, gpointer self);
  static void onSessionClosed(GDBusConnection*, const char*, const char* path, const char*,
                              const char*, GVariant*, gpointer self);
  static void onConnectionClosed(GDBusConnection*, gboolean, GError*, gpointer self);
  static void onPortalVanished(GDBusConnection*, const char* name, gpointer self);
  void connect();
  // Answers every request waiting now with `reason`; under `mutex_`.
  void endWaiting(const std::string& reason);
  void closeAllSessions();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::string senderPath_;  // the unique name as request paths spell it
  guint responseSubscription_ = 0;
  guint closedSubscription_ = 0;
  guint portalWatch_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Waiting>> waiting_;  // by request path
  std::optional<std::string> interrupted_;                   // why requests end
  std::map<std::string, std::function<void()>> sessions_;    // by session handle
  unsigned tokenCounter_ = 0;
};

}  // namespace orvalith::portal
