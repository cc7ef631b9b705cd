#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "signaling/messages.h"
#include "support/event_loop_group.h"
#include "support/tcp_listener.h"

namespace orvalith {

class WebSocketHandler;

// The WebSocket control channel (TCP 9876). Answers hello, ping, stream start and stop itself and
// hands everything that needs the engine to the hooks. The newest upgraded connection is the
// active one: it alone receives what the engine sends through `sendJSON`.
//
// Create with std::make_shared: connections keep the server alive while they run.
class SignalingServer : public std::enable_shared_from_this<SignalingServer> {
 public:
  static constexpr std::uint16_t kDefaultPort = 9876;
  static constexpr std::size_t kMaxMessageBytes = 16384;

  using WindowListCompletion = std::function<void(std::vector<WindowInfo>)>;

  struct Options {
    std::uint16_t port = kDefaultPort;    // 0 picks a free port (tests)
    std::string hostName = "Linux Host";  // sent in the welcome
  };

  SignalingServer(EventLoopGroup& group, Options options);
  ~SignalingServer();
  SignalingServer(const SignalingServer&) = delete;
  SignalingServer& operator=(const SignalingServer&) = delete;

  // Hooks, set before `start`; each runs on the connection's event-loop thread and must return
  // quickly. An unset hook drops the event.
  std::function<void(const std::string& address)> onClientConnected;
  std::function<void()> onClientDisconnected;
  // The engine calls the completion once, from any thread, with the windows (empty on failure).
  std::function<void(WindowListCompletion completion)> onWindowListRequest;
  std::function<void(std::uint32_t windowId, std::uint8_t streamId,
                     std::optional<StreamStartMessage> message)>
      onStreamStart;
  std::function<void(std::uint8_t streamId)> onStreamStop;
  std::function<void(std::uint8_t streamId)> onKeyframeRequest;
  std::function<void(std::uint8_t streamId, std::uint32_t windowId, std::uint32_t width,
                     std::uint32_t height)>
      onWindowResize;

  // Binds and listens; the error of a failed bind otherwise.
  std::error_code start();
  // Closes the listening socket; open connections stay until the event-loop group ends.
  // Call from outside the event-loop group.
  void stop();
  // The bound port (useful with port 0).
  std::uint16_t port() const;

  // Encodes (slashes unescaped), logs "TX WS: {json}" and sends to the active connection, if any.
  // Callable from any thread.
  void sendJSON(const WindowListMessage& message);
  void sendJSON(const StreamConfigMessage& message);
  void sendJSON(const WindowResizedMessage& message);
  void sendJSON(const ErrorMessage& message);
  // Tells the active connection that a stream ended without its asking (the stream-stopped
  // text, logged as "TX WS: {text}"). Callable from any thread.
  void sendStreamStopped(std::uint8_t streamId);

  // Whether `address` has an open, upgraded signaling connection. Callable from any thread.
  bool hasPeer(const boost::asio::ip::address& address) const;

  std::vector<WindowInfo> lastWindowList() const;

  // Answers go back to the connection that sent the message, synchronously.
  using Reply = std::function<void(std::string text)>;
  // Handles one received message (text and binary frames alike). Connections call it on their
  // own strands; it touches no socket, so it can also be driven directly.
  void handleMessage(std::string_view bytes, const Reply& reply);

 private:
  friend class WebSocketHandler;

  void sendToActive(std::string text);

  // Called by the connections on their own strands.
  void handlerInstalled(const std::shared_ptr<WebSocketHandler>& handler);
  void handlerRemoved(const WebSocketHandler& handler);

  void handleHello(std::string_view bytes, const Reply& reply);
  void handleStreamStart(std::string_view bytes, const Reply& reply);
  void handleStreamStop(std::string_view bytes, const Reply& reply);
  void handleWindowResize(std::string_view bytes);
  void completeWindowList(std::vector<WindowInfo> windows);

  EventLoopGroup& group_;
  Options options_;
  std::shared_ptr<TcpListener> listener_;
  std::atomic<std::uint8_t> nextStreamId_{1};  // wraps after 255 to 0

  mutable std::mutex mutex_;  // guards the fields below
  std::weak_ptr<WebSocketHandler> activeHandler_;
  std::vector<std::weak_ptr<WebSocketHandler>> handlers_;
  std::vector<WindowInfo> lastWindowList_;
};

}  // namespace orvalith
