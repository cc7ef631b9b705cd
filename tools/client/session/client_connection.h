#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalith {

enum class ClientChannel { signaling, video, audio, input };
std::string_view channelName(ClientChannel channel);

// What arrived on one of the client's connections, in arrival order across all of them.
struct ClientEvent {
  enum class Kind { message, packet, closed };

  Kind kind = Kind::message;
  ClientChannel channel = ClientChannel::signaling;
  std::string text;                  // message: one signaling frame
  std::vector<std::uint8_t> packet;  // packet: the bytes after the length prefix
  std::string reason;                // closed: why the connection ended
  std::chrono::steady_clock::time_point at;
};

class ConnectionError : public std::runtime_error {
 public:
  explicit ConnectionError(const std::string& description) : std::runtime_error(description) {}
};

// The client's four connections to one host: the signaling WebSocket and the video, audio and
// input TCP channels. All socket work runs on one internal I/O thread; the caller's thread
// connects, sends and takes events from a queue. Video and audio channels are cut into packets
// by their length prefix on the I/O thread.
class ClientConnection {
 public:
  ClientConnection();
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Each throws ConnectionError when the host cannot be reached within `timeout`.
  void connectSignaling(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeout);
  void connectData(ClientChannel channel, const std::string& host, std::uint16_t port,
                   std::chrono::milliseconds timeout);

  // Queued and written in order; a send on a channel that is not connected is dropped.
  void sendText(std::string text);
  void sendInput(std::vector<std::uint8_t> record);

  // The next event, or none when nothing arrived before `deadline`.
  std::optional<ClientEvent> nextEvent(std::chrono::steady_clock::time_point deadline);

  // Sends a WebSocket close frame and waits up to `timeout` for the host's answer.
  void closeSignaling(std::chrono::milliseconds timeout);

  // Whether the signaling connection reaches this computer: the host's address is a loopback
  // one, or the one the connection left from (the kernel picks it for our own addresses).
  // False before connectSignaling.
  bool hostOnThisComputer() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalith
