#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "signaling/client_device.h"
#include "signaling/message_type.h"
#include "signaling/messages.h"
#include "support/event_loop_group.h"
#include "support/tcp_listener.h"

namespace orvalith {

class WebSocketHandler;

// The WebSocket control channel (TCP 9876). Answers hello, ping, stream start and stop itself and
// hands everything that needs the engine to the hooks. Only trusted clients (`TrustRules`) get
// that far: the others are welcomed with "requiresAuth" true and refused everything else until
// the user approves them. The newest trusted connection is the active one: it alone receives what
// the engine sends through `sendJSON`. A trusted client's hello takes over from every other client
// that said hello: each is told that its streams stopped (and the engine, through `onStreamStop`)
// and is then closed.
// A client from which nothing arrives for the idle bound, pings unanswered, is given up.
//
// Create with std::make_shared: connections keep the server alive while they run.
class SignalingServer : public std::enable_shared_from_this<SignalingServer> {
 public:
  static constexpr std::uint16_t kDefaultPort = 9876;
  static constexpr std::size_t kMaxMessageBytes = 16384;
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10000};

  using WindowListCompletion = std::function<void(std::vector<WindowInfo>)>;

  struct Options {
    std::uint16_t port = kDefaultPort;    // 0 picks a free port (tests)
    std::string hostName = "Linux Host";  // sent in the welcome
    // How long a client may stay silent, pings unanswered, before it is given up.
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
  };

  SignalingServer(EventLoopGroup& group, Options options);
  ~SignalingServer();
  SignalingServer(const SignalingServer&) = delete;
  SignalingServer& operator=(const SignalingServer&) = delete;

  // Hooks, set before `start`; each runs on the connection's event-loop thread and must return
  // quickly. An unset hook drops the event.
  // A client that is not trusted said hello (once per connection and name): the user decides.
  std::function<void(const ClientDevice& device)> onApprovalNeeded;
  // Connections of clients that are no longer trusted are closing: the data ports must drop
  // theirs too.
  std::function<void()> onTrustWithdrawn;
  std::function<void(const std::string& address)> onClientConnected;
  // The active client's connection ended (not when a newer one took over from it).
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

  // Replaces the rules and applies them to the open connections at once: a client that is
  // trusted now gets a new welcome and may go on; one that is not any more is disconnected.
  // Until the first call, approval is required and nobody is approved. Callable from any thread.
  void setTrustRules(TrustRules rules);
  // Whether `address` has an open signaling connection of a trusted client. Any thread.
  bool hasTrustedPeer(const boost::asio::ip::address& address) const;

  std::vector<WindowInfo> lastWindowList() const;

  // Answers go back to the connection that sent the message, synchronously.
  using Reply = std::function<void(std::string text)>;
  // Handles one received message (text and binary frames alike) of connection `from`.
  // Connections call it on their own strands; it touches no socket, so it can also be driven
  // directly, with no connection, as a trusted client.
  void handleMessage(const WebSocketHandler* from, std::string_view bytes, const Reply& reply);

 private:
  friend class WebSocketHandler;

  // An upgraded connection and what the server knows of its client.
  struct Peer {
    std::weak_ptr<WebSocketHandler> handler;
    const WebSocketHandler* key = nullptr;
    boost::asio::ip::address address;
    ClientDevice device;
    bool helloSeen = false;
    bool trusted = false;
    std::optional<std::string> askedAs;  // the name the user was last asked about
    std::vector<std::uint8_t> streams;   // started on this connection and not stopped since
    bool takenOver = false;              // a newer client's hello replaced it; it is closing
  };
  // An active connection that a newer one replaced, and the streams it had running.
  struct Takeover {
    std::shared_ptr<WebSocketHandler> handler;
    std::vector<std::uint8_t> streams;
    std::string by;  // the newer connection's address
  };
  // What a change of trust leaves to do once the lock is released.
  struct TrustChanges {
    std::vector<std::shared_ptr<WebSocketHandler>> welcomed;  // new welcome, then announced
    std::vector<std::shared_ptr<WebSocketHandler>> dropped;   // to disconnect
    std::vector<Takeover> takenOver;                          // to stop and close
    bool activeDropped = false;  // the engine hears of it as a disconnect
  };

  void sendToActive(std::string text);
  // The connection's record, under `mutex_`; null once it closed.
  Peer* findPeer(const WebSocketHandler* key);
  bool isTrusted(const Peer& peer) const;  // under `mutex_`
  // Re-judges `peer` under the rules (under `mutex_`) and notes what follows in `changes`.
  void judge(Peer& peer, TrustChanges& changes);
  // Every other client that said hello is taken over by `newcomer` (under `mutex_`).
  void takeOverFromOthers(const Peer& newcomer, TrustChanges& changes);
  // `answered`: a connection whose hello was just answered truthfully, needing no new welcome.
  void apply(const TrustChanges& changes, const WebSocketHandler* answered = nullptr);
  // Whether `from` may use the engine; a refusal is answered and logged (once a minute per
  // device) here.
  bool allowRequest(const WebSocketHandler* from, MessageType type, const Reply& reply);
  std::string welcomeText(bool requiresAuth) const;

  // Called by the connections on their own strands.
  void handlerInstalled(const std::shared_ptr<WebSocketHandler>& handler);
  void handlerRemoved(const WebSocketHandler& handler);

  void handleHello(const WebSocketHandler* from, std::string_view bytes, const Reply& reply);
  void handleStreamStart(const WebSocketHandler* from, std::string_view bytes, const Reply& reply);
  void handleStreamStop(std::string_view bytes, const Reply& reply);
  // The stream is stopped, whoever started it. Under `mutex_`.
  void forgetStream(std::uint8_t streamId);
  void handleWindowResize(std::string_view bytes);
  void completeWindowList(std::vector<WindowInfo> windows);

  EventLoopGroup& group_;
  Options options_;
  std::shared_ptr<TcpListener> listener_;
  std::atomic<std::uint8_t> nextStreamId_{1};  // wraps after 255 to 0

  mutable std::mutex mutex_;  // guards the fields below
  std::weak_ptr<WebSocketHandler> activeHandler_;
  std::vector<Peer> peers_;
  TrustRules rules_;
  // When the refused requests of each address were last logged: once a minute at most.
  std::map<std::string, std::chrono::steady_clock::time_point> refusalLogged_;
  std::vector<WindowInfo> lastWindowList_;
};

}  // namespace orvalith
