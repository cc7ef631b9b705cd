#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvalith::wlr {

// A client of sway's IPC socket: i3-style messages ("i3-ipc", length, type, JSON payload). Used
// by one thread at a time. Every call throws SwayIpcError when the socket breaks or the reply is
// malformed.
class SwayIpc {
 public:
  enum class MessageType : std::uint32_t {
    runCommand = 0,
    subscribe = 2,
    getOutputs = 3,
    getTree = 4,
  };

  // The socket sway announces in $SWAYSOCK, else the one of a running sway of this user in
  // $XDG_RUNTIME_DIR; empty when there is none.
  static std::string socketPath();
  // Null, with the reason in `error`, when the socket cannot be reached.
  static std::unique_ptr<SwayIpc> connect(const std::string& path, std::string& error);

  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Sends a message and returns its reply's payload; events that arrive first are skipped (a
  // subscribed connection takes no requests).
  nlohmann::json request(MessageType type, std::string_view payload = {});
  // Runs a sway command; none on success, else sway's error text.
  std::optional<std::string> runCommand(std::string_view command);
  // Subscribes to the events named in `eventsJson` (e.g. ["window"]); true on success.
  bool subscribe(std::string_view eventsJson);
  // The next event of a subscribed connection; waits for it as long as any answer (5 s).
  nlohmann::json readEvent();

  int fileDescriptor() const { return fd_; }

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  void send(std::uint32_t type, std::string_view payload);
  // One message: its type and payload.
  std::pair<std::uint32_t, std::string> receive();

  int fd_;
};

class SwayIpcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvalith::wlr
