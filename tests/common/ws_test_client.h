#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalith::testing {

// A WebSocket client for tests, on loopback unless told another host address. Every wait is
// bounded by its timeout.
class WsTestClient {
 public:
  explicit WsTestClient(std::uint16_t port, std::string path = "/",
                        std::string address = "127.0.0.1");
  ~WsTestClient();

  void sendText(std::string_view text);
  void sendBinary(std::string_view bytes);
  void sendPing(std::string_view payload);

  // The next message, or none when the connection ended or nothing came within `timeout`.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The payload of the next pong frame, or none.
  std::optional<std::string> readPong(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the server ended the connection within `timeout`.
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool lastMessageWasText() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvalith::testing
