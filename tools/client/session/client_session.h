#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/client_connection.h"
#include "signaling/message_codec.h"
#include "signaling/messages.h"

namespace orvalith {

// The host answered in a way that ends the command (an error message, a closed connection, no
// answer in time).
class SessionError : public std::runtime_error {
 public:
  explicit SessionError(const std::string& description) : std::runtime_error(description) {}
};

// The "type" of a signaling message, or empty when it has none (the host's hand-written texts,
// "stream_stopped" and "pong", included).
std::string messageTypeOf(std::string_view text);

// The request/answer steps of the signaling protocol over a ClientConnection. Events that
// arrive while a step waits for its answer are kept, in order, for nextEvent.
class ClientSession {
 public:
  // `deviceType` goes into the hello: the host's user sees it when asked to approve this device.
  ClientSession(std::string host, std::uint16_t signalingPort, std::chrono::milliseconds timeout,
                std::string deviceType = "cli");

  ClientConnection& connection() { return connection_; }
  const std::string& host() const { return host_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  // How long a host that asks its user to approve this device is waited for.
  static constexpr std::chrono::minutes kApprovalWait{2};

  // Connects the signaling channel, sends "hello" and returns the welcome. A host that wants its
  // user's approval first ("requiresAuth") is waited for, up to `kApprovalWait`, after a word on
  // `notices`; no approval in that time throws.
  WelcomeMessage hello(std::ostream& notices);
  // The same without the wait: the welcome may ask for approval, which `approval` then awaits.
  WelcomeMessage sayHello();
  // The welcome that comes once the host's user approved this device, if it comes before
  // `deadline`. Throws SessionError when the signaling connection ends.
  std::optional<WelcomeMessage> approval(std::chrono::steady_clock::time_point deadline);
  // Connects a data channel to `port`, or to the port the welcome named.
  void connectData(ClientChannel channel, std::optional<std::uint16_t> port = std::nullopt);

  std::vector<WindowInfo> requestWindowList();
  // Sends "stream_start" and returns "stream_started"; an "error" answer throws.
  StreamStartedMessage startStream(std::uint32_t windowId);
  // Sends "stream_stop"; true when the host confirmed with "stream_stopped" in time. Events
  // that arrive meanwhile go to `onOther`.
  bool stopStream(std::uint8_t streamId, const std::function<void(ClientEvent&)>& onOther);

  template <typename Message>
  void send(const Message& message) {
    connection_.sendText(encodeMessage(message));
  }

  // The next event: kept ones first, then the connection's; none at the deadline.
  std::optional<ClientEvent> nextEvent(std::chrono::steady_clock::time_point deadline);

  // The first signaling message of the given type within the timeout; other events are kept
  // (or handed to `onOther` when given). Throws SessionError on timeout or a closed signaling
  // connection, and when `failOnError` is set and an "error" message arrives first.
  std::string awaitMessage(std::string_view type, bool failOnError = false,
                           const std::function<void(ClientEvent&)>& onOther = nullptr);
  // The same, waiting until `deadline`: none when nothing of the type came by then.
  std::optional<std::string> awaitMessageUntil(
      std::string_view type, std::chrono::steady_clock::time_point deadline,
      bool failOnError = false, const std::function<void(ClientEvent&)>& onOther = nullptr);

 private:
  std::string host_;
  std::uint16_t signalingPort_;
  std::chrono::milliseconds timeout_;
  std::string deviceType_;
  ClientConnection connection_;
  std::optional<WelcomeMessage> welcome_;
  std::deque<ClientEvent> kept_;
};

}  // namespace orvalith
