#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalith::testing {

// A WebSocket client for tests, on loopback unless told another host address. Like any real
// client it reads all the time on a thread of its own, so it answers the host's pings by itself;
// received messages wait in a queue for `read`. Every wait is bounded by its timeout.
class WsTestClient {
 public:
  explicit WsTestClient(std::uint16_t port, std::string path = "/",
                        std::string address = "127.0.0.1");
  ~WsTestClient();  // drops the connection without a close frame

  // Each is written before it returns; throws boost::system::system_error when that failed.
  void sendText(std::string_view text);
  void sendBinary(std::string_view bytes);
  void sendPing(std::string_view payload);

  // The next message, or none when the connection ended or nothing came within `timeout`.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The payload of the next pong frame, or none.
  std::optional<std::string> readPong(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the host has pinged this client `count` times in all within `timeout`.
  bool waitPinged(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the server ended the connection within `timeout`.
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the message `read` returned last came as a text frame.
  bool lastMessageWasText() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvalith::testing
