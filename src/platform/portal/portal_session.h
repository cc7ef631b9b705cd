#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvalith::portal {

class PortalBus;

// The one stream of a shared window, as the portal's Start reported it.
struct SharedStream {
  std::uint32_t nodeId = 0;  // the PipeWire node
  int width = 0;             // 0 when not reported
  int height = 0;
};

// What the portal offers, read once.
struct PortalFeatures {
  std::uint32_t remoteDesktopVersion = 0;  // 0: no RemoteDesktop portal
  std::uint32_t screenCastVersion = 0;
  std::uint32_t sourceTypes = 0;  // bit 2: windows
  std::uint32_t cursorModes = 0;  // bit 2: drawn into the picture
  std::uint32_t deviceTypes = 0;  // bit 1: keyboard, bit 2: pointer
  bool answered = false;          // a desktop portal answered at all

  // None when windows can be shared and driven; else what is missing, for the user.
  std::optional<std::string> missing() const;
  // Whether a shared window can be remembered (a remote-desktop session that persists).
  bool canRemember() const { return remoteDesktopVersion >= 2; }

  static PortalFeatures read(PortalBus& bus);
};

// One window shared through the desktop portal: a remote-desktop session with one screen-cast
// stream. Input goes through the session; pictures through PipeWire. Thread-safe.
class PortalSession {
 public:
  // Opens a session and asks the desktop for one window: with `restoreToken` the desktop may
  // give the window shared before without asking. Blocks while the dialog is open. Throws
  // PortalError (`cancelled` when the user dismissed it).
  static std::unique_ptr<PortalSession> open(PortalBus& bus, const PortalFeatures& features,
                                             const std::string& restoreToken);
  ~PortalSession();  // closes the session
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  const std::string& handle() const { return handle_; }
  const SharedStream& stream() const { return stream_; }
  // The token that shares this window again without a dialog; empty when the desktop gives none.
  const std::string& restoreToken() const { return restoreToken_; }

  // A PipeWire connection descriptor that sees this session's stream; the caller owns it.
  // Throws PortalError.
  int openPipeWireRemote();
  // `closed` runs (on the portal's thread) when the desktop ends the session: the user revoked
  // the share, the window went away, or the portal stopped.
  void onClosed(std::function<void()> closed);
  bool isClosed() const;
  // Ends the session from our side; `onClosed` does not run.
  void close();

  // Input, in order; failures are dropped (a closed session ends the stream anyway). Coordinates
  // are the stream's pixels; buttons and keys are Linux input event codes.
  void pointerMotion(double x, double y);
  void pointerButton(int button, bool pressed);
  void scroll(int steps);  // positive: down
  void key(int keycode, bool pressed);

 private:
  PortalSession(PortalBus& bus, std::string handle);

  // Shared with the bus's watch, which may run while the session is being destroyed.
  struct Closing {
    std::mutex mutex;
    bool closed = false;
    std::function<void()> callback;
  };

  PortalBus& bus_;
  const std::string handle_;
  SharedStream stream_;
  std::string restoreToken_;
  std::shared_ptr<Closing> closing_ = std::make_shared<Closing>();
};

}  // namespace orvalith::portal
