/*
 * Runs the WebSocket signaling endpoint. A TcpListener hands each accepted socket to a
 * WebSocketHandler bound to this server, which reports connections installed and removed and
 * passes each message to handleMessage. Every connection is a Peer whose trust is judged from
 * loopback, the TrustRules and its hello; judge records the welcomed, dropped and taken-over
 * connections in a TrustChanges under mutex_, and apply acts on them, with logging, messages and
 * callbacks, after the lock is released. Only one connection is active at a time, and
 * host-initiated messages go to it alone. Requests that reach the desktop must pass allowRequest
 * first.
 */
#include "signaling/signaling_server.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "signaling/message_codec.h"
#include "signaling/message_type.h"
#include "signaling/web_socket_handler.h"
#include "support/logger.h"
#include "support/utf8.h"

namespace orvalith {

namespace {

// A refused client asks again and again; its requests are logged this often at most.
constexpr std::chrono::minutes kRefusalLogInterval{1};

}  // namespace

SignalingServer::SignalingServer(EventLoopGroup& group, Options options)
    : group_(group), options_(std::move(options)) {}

SignalingServer::~SignalingServer() = default;

std::error_code SignalingServer::start() {
  // The weak pointer lets an accept after the server is gone drop the socket; it also means the
  // server must be owned by a shared_ptr for any connection to start.
  listener_ = std::make_shared<TcpListener>(
      group_, "signaling", [weak = weak_from_this()](boost::asio::ip::tcp::socket socket) {
        if (auto self = weak.lock()) WebSocketHandler::start(std::move(socket), std::move(self));
      });
  // Backlog of 16; on failure the listener is discarded so port() reports 0.
  if (auto error = listener_->listen(options_.port, 16)) {
    listener_.reset();
    return error;
  }
  logger().info("Signaling server listening on WS port {}", listener_->port());
  return {};
}

void SignalingServer::stop() {
  if (!listener_) return;
  listener_->close();
  listener_.reset();
  logger().info("Signaling server stopped");
}

std::uint16_t SignalingServer::port() const { return listener_ ? listener_->port() : 0; }

// These go out without slash escaping, unlike welcome and stream_started.
void SignalingServer::sendJSON(const WindowListMessage& message) {
  sendToActive(encodeMessage(message));
}
void SignalingServer::sendJSON(const StreamConfigMessage& message) {
  sendToActive(encodeMessage(message));
}
void SignalingServer::sendJSON(const WindowResizedMessage& message) {
  sendToActive(encodeMessage(message));
}
void SignalingServer::sendJSON(const ErrorMessage& message) {
  sendToActive(encodeMessage(message));
}

// Forgotten first, so a later takeover does not stop this id a second time.
void SignalingServer::sendStreamStopped(std::uint8_t streamId) {
  {
    std::lock_guard lock(mutex_);
    forgetStream(streamId);
  }
  sendToActive(streamStoppedText(streamId));
}

// Logged even when no client is active; the handler is copied out under the lock and sent to
// outside it.
void SignalingServer::sendToActive(std::string text) {
  logger().info("TX WS: {}", text);
  std::shared_ptr<WebSocketHandler> active;
  {
    std::lock_guard lock(mutex_);
    active = activeHandler_.lock();
  }
  if (active) active->send(std::move(text));
}

// Every peer is judged again under the new rules; apply runs after the lock is released because it
// takes mutex_ itself.
void SignalingServer::setTrustRules(TrustRules rules) {
  TrustChanges changes;
  {
    std::lock_guard lock(mutex_);
    rules_ = std::move(rules);
    for (auto& peer : peers_) judge(peer, changes);
  }
  apply(changes);
}

bool SignalingServer::hasTrustedPeer(const boost::asio::ip::address& address) const {
  std::lock_guard lock(mutex_);
  for (const auto& peer : peers_) {
    const auto handler = peer.handler.lock();
    // A closed handler or an untrusted peer at the same address does not count.
    if (handler && handler->isOpen() && peer.trusted && peer.address == address) return true;
  }
  return false;
}

std::vector<WindowInfo> SignalingServer::lastWindowList() const {
  std::lock_guard lock(mutex_);
  return lastWindowList_;
}

// key is the handler's address, compared by identity only; it stays usable for matching after the
// handler is gone.
SignalingServer::Peer* SignalingServer::findPeer(const WebSocketHandler* key) {
  const auto peer = std::find_if(peers_.begin(), peers_.end(),
                                 [key](const Peer& known) { return known.key == key; });
  return peer == peers_.end() ? nullptr : &*peer;
}

bool SignalingServer::isTrusted(const Peer& peer) const {
  if (peer.address.is_loopback() || !rules_.requireApproval) return true;
  // IPv4-mapped loopback is loopback as well.
  if (peer.device.address.starts_with("127.")) return true;
  return peer.helloSeen && rules_.trusted.contains({peer.device.address, peer.device.clientName});
}

// Acts only on a change. A newly trusted peer becomes the active handler, so the last one trusted
// wins; it takes over others here only if it has said hello, and otherwise handleHello does so
// later.
void SignalingServer::judge(Peer& peer, TrustChanges& changes) {
  const bool trusted = isTrusted(peer);
  if (trusted == peer.trusted) return;
  peer.trusted = trusted;
  auto handler = peer.handler.lock();
  if (!handler) return;
  if (trusted) {
    if (peer.helloSeen) takeOverFromOthers(peer, changes);
    activeHandler_ = handler;
    changes.welcomed.push_back(std::move(handler));
    return;
  }
  // Cut off at once: nothing more reaches it while it closes.
  if (activeHandler_.lock() == handler) {
    activeHandler_.reset();
    changes.activeDropped = true;
  }
  changes.dropped.push_back(std::move(handler));
}

// takenOver keeps a client from being taken over twice, and its stream ids are moved out so apply
// can stop each exactly once.
void SignalingServer::takeOverFromOthers(const Peer& newcomer, TrustChanges& changes) {
  const auto handler = newcomer.handler.lock();
  if (!handler) return;
  // Only clients: a connection that neither said hello nor started a stream (a probe) takes
  // nothing over and is not taken over.
  for (Peer& other : peers_) {
    const bool client = other.helloSeen || !other.streams.empty();
    if (other.key == newcomer.key || !client || !other.trusted || other.takenOver) continue;
    auto replaced = other.handler.lock();
    if (!replaced) continue;
    other.takenOver = true;
    changes.takenOver.push_back(
        {std::move(replaced), std::exchange(other.streams, {}), handler->addressText()});
  }
}

// answered is the connection whose hello is being answered by the caller; it already has its
// welcome and gets no second one.
void SignalingServer::apply(const TrustChanges& changes, const WebSocketHandler* answered) {
  // Disconnects first: the engine must not hear of a new client and then lose it to an old one.
  for (const auto& handler : changes.dropped) {
    logger().info("Disconnecting {}: the device is no longer approved", handler->addressText());
    handler->close();
  }
  if (changes.activeDropped && onClientDisconnected) onClientDisconnected();
  // Called once per batch, however many connections were dropped.
  if (!changes.dropped.empty() && onTrustWithdrawn) onTrustWithdrawn();

  // A replaced connection would otherwise sit frozen, its streams running into the new client's
  // video connection.
  for (const auto& takeover : changes.takenOver) {
    logger().info("Client {} was taken over by {}: stopping its {} stream(s) and closing it",
                  takeover.handler->addressText(), takeover.by, takeover.streams.size());
    // Each of the old client's streams is stopped on both sides: stream_stopped to that client,
    // onStreamStop to the engine.
    for (const auto streamId : takeover.streams) {
      std::string text = streamStoppedText(streamId);
      logger().info("TX WS: {}", text);
      takeover.handler->send(std::move(text));
      if (onStreamStop) onStreamStop(streamId);
    }
    // Closes after the queued stream_stopped messages have gone out.
    takeover.handler->closeAfterSending("Taken over by a newer connection");
  }

  // Each welcomed handler is checked again under the lock, since another judge may have run
  // between the batch and now.
  for (const auto& handler : changes.welcomed) {
    bool current = false;
    bool helloSeen = false;
    {
      std::lock_guard lock(mutex_);
      if (const Peer* peer = findPeer(handler.get())) {
        current = peer->trusted;
        helloSeen = peer->helloSeen;
      }
    }
    if (!current) continue;  // closed, or judged again, meanwhile
    // A client that has not said hello yet gets its welcome when it does.
    if (helloSeen && handler.get() != answered) {
      logger().info("Client {} is approved now; sending a new welcome", handler->addressText());
      handler->send(welcomeText(false));
    }
    logger().info("WebSocket client connected: {}", handler->addressText());
    if (onClientConnected) onClientConnected(handler->addressText());
  }
}

// Peers whose handlers have expired are pruned first. Judging at once makes a loopback client, or
// any client when approval is off, trusted and active before its hello.
void SignalingServer::handlerInstalled(const std::shared_ptr<WebSocketHandler>& handler) {
  TrustChanges changes;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(peers_, [](const Peer& peer) { return peer.handler.expired(); });
    Peer& peer = peers_.emplace_back();
    peer.handler = handler;
    peer.key = handler.get();
    peer.address = handler->peerAddress();
    peer.device.address = deviceAddressText(handler->peerAddress());
    judge(peer, changes);
  }
  // Not trusted yet: it waits for its hello, and possibly for approval.
  if (changes.welcomed.empty()) {
    logger().info("WebSocket client connected: {} (waiting for its hello)", handler->addressText());
  }
  apply(changes);
}

// Matched by key, so the removed entry is this handler's peer even after its weak pointer has
// expired.
void SignalingServer::handlerRemoved(const WebSocketHandler& handler) {
  bool wasActive = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(peers_,
                  [&](const Peer& peer) { return peer.handler.expired() || peer.key == &handler; });
    // A stale connection closing must not cut off the client that replaced it.
    const auto active = activeHandler_.lock();
    wasActive = active.get() == &handler;
    if (wasActive) activeHandler_.reset();
  }
  logger().info("WebSocket client disconnected");
  if (wasActive && onClientDisconnected) onClientDisconnected();
}

// A null sender is always allowed. For an untrusted peer the refusal is logged at most once a
// minute per address: requests at 0 s, 20 s and 65 s log at 0 s and 65 s, since the 0 s entry is
// pruned only when it reaches a minute old.
bool SignalingServer::allowRequest(const WebSocketHandler* from, MessageType type,
                                   const Reply& reply) {
  if (!from) return true;
  ClientDevice device;
  bool logIt = false;
  {
    std::lock_guard lock(mutex_);
    Peer* const peer = findPeer(from);
    if (!peer) return false;  // closed meanwhile
    if (peer->trusted) return true;
    device = peer->device;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(refusalLogged_,
                  [now](const auto& entry) { return now - entry.second >= kRefusalLogInterval; });
    logIt = refusalLogged_.try_emplace(device.address, now).second;
  }
  if (logIt) {
    logger().info("Refused {} from {} at {}: the device waits for approval", wireString(type),
                  device.clientName.empty() ? "a client" : device.clientName, device.address);
  }
  // Only these three requests get a 403 reply; other refused requests are dropped without an
  // answer.
  if (type == MessageType::windowListRequest || type == MessageType::streamStart ||
      type == MessageType::streamSubscribe) {
    ErrorMessage error;
    error.code = 403;
    error.message = "Approve this device on " + options_.hostName + " to stream";
    reply(encodeMessage(error));
  }
  return false;
}

void SignalingServer::handleMessage(const WebSocketHandler* from, std::string_view bytes,
                                    const Reply& reply) {
  // The raw text goes to the log only when it is valid UTF-8.
  if (isValidUtf8(bytes)) logger().debug("Raw WS message: {}", bytes);
  const auto type = parseMessageType(bytes);
  if (!type) {
    // Parsed again only to tell an unknown type from a missing one in the warning.
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_object() && json.contains("type") && json["type"].is_string()) {
      logger().warning("Unrecognized message type: '{}'", json["type"].get<std::string>());
    } else {
      logger().warning("Message has no 'type' field or is not valid JSON");
    }
    return;
  }
  logger().info("Received signaling message: {}", caseName(*type));

  switch (*type) {
    // hello and ping are answered whatever the peer's trust; the types below are ones the host
    // sends and are ignored from clients.
    case MessageType::hello:
      handleHello(from, bytes, reply);
      return;
    case MessageType::ping:
      reply(std::string(kPongText));
      return;
    case MessageType::welcome:
    case MessageType::windowList:
    case MessageType::streamStarted:
    case MessageType::streamConfig:
    case MessageType::windowResized:
    case MessageType::error:
    case MessageType::pong:
      logger().debug("Unhandled message type: {}", caseName(*type));
      return;
    default:
      break;
  }
  // Everything else reaches the desktop: the client must be trusted.
  if (!allowRequest(from, *type, reply)) return;
  switch (*type) {
    case MessageType::windowListRequest:
      if (onWindowListRequest) {
        // The list may arrive later; it goes to whichever client is active then, and is dropped if
        // the server is gone.
        onWindowListRequest([weak = weak_from_this()](std::vector<WindowInfo> windows) {
          if (auto self = weak.lock()) self->completeWindowList(std::move(windows));
        });
      }
      break;
    case MessageType::streamStart:
    case MessageType::streamSubscribe:
      handleStreamStart(from, bytes, reply);
      break;
    case MessageType::streamStop:
    case MessageType::streamUnsubscribe:
      handleStreamStop(bytes, reply);
      break;
    case MessageType::requestKeyframe:
    case MessageType::keyframeRequest:
      // A keyframe request without a streamId is ignored.
      if (const auto request = decodeMessage<KeyframeRequestMessage>(bytes);
          request && request->streamId && onKeyframeRequest) {
        onKeyframeRequest(*request->streamId);
      }
      break;
    case MessageType::windowResize:
      handleWindowResize(bytes);
      break;
    default:
      break;
  }
}

// requiresAuth true tells the client it waits for approval; slashes are escaped as in
// stream_started.
std::string SignalingServer::welcomeText(bool requiresAuth) const {
  WelcomeMessage welcome;
  welcome.hostName = options_.hostName;
  welcome.requiresAuth = requiresAuth;
  return encodeMessage(welcome, SlashEscaping::escaped);
}

void SignalingServer::handleHello(const WebSocketHandler* from, std::string_view bytes,
                                  const Reply& reply) {
  // Every hello is welcomed, even one whose other members are invalid.
  const auto hello = decodeMessage<HelloMessage>(bytes);
  if (hello) {
    logger().info("Client hello: {} v{}", printableDeviceText(hello->clientName),
                  printableDeviceText(hello->clientVersion));
  }

  bool trusted = true;
  std::optional<ClientDevice> asking;
  TrustChanges changes;
  // With no sender there is no peer to judge, and the welcome says no approval is needed.
  if (from) {
    std::lock_guard lock(mutex_);
    Peer* const peer = findPeer(from);
    if (!peer) return;  // closed meanwhile
    peer->helloSeen = true;
    if (hello) {
      peer->device.clientName = printableDeviceText(hello->clientName);
      peer->device.deviceType = printableDeviceText(hello->deviceType);
    }
    // Judged before the welcome goes out, which then tells the truth. A trusted client that
    // comes back under another name is a device the user has not approved: it is disconnected.
    const bool trustedBefore = peer->trusted;
    judge(*peer, changes);
    trusted = peer->trusted;
    // One trusted before its hello (loopback, or no approval asked) takes over now.
    if (trustedBefore && trusted) takeOverFromOthers(*peer, changes);
    // Approval is asked once per client name: a repeated hello under the same name asks nothing
    // new.
    if (!trusted && peer->askedAs != peer->device.clientName) {
      peer->askedAs = peer->device.clientName;
      asking = peer->device;
    }
  }
  // The welcome goes out before apply, so its trust flag arrives before any disconnect, takeover
  // or approval request.
  reply(welcomeText(!trusted));
  apply(changes, from);
  if (asking && onApprovalNeeded) onApprovalNeeded(*asking);
}

void SignalingServer::handleStreamStart(const WebSocketHandler* from, std::string_view bytes,
                                        const Reply& reply) {
  const auto request = decodeMessage<StreamStartMessage>(bytes);
  if (!request) return;
  // The host's own counter decides; a proposed id is not consulted.
  const std::uint8_t streamId = nextStreamId_.fetch_add(1);
  logger().info("Stream subscribe request for window {}, assigned streamId={}", request->windowId,
                streamId);

  StreamStartedMessage started;
  started.windowId = request->windowId;
  started.streamId = streamId;
  {
    std::lock_guard lock(mutex_);
    // An id comes round again after 255 starts: it now names this stream alone.
    forgetStream(streamId);
    // Tracked per peer so a takeover can stop this client's streams.
    if (Peer* const peer = from ? findPeer(from) : nullptr) peer->streams.push_back(streamId);
    // Size comes from the last window list; an unknown window gives 0x0, and negative sizes are
    // clamped to 0.
    for (const auto& window : lastWindowList_) {
      if (window.id != request->windowId) continue;
      started.width = static_cast<std::uint32_t>(std::max(window.width, 0));
      started.height = static_cast<std::uint32_t>(std::max(window.height, 0));
      break;
    }
  }
  const std::string json = encodeMessage(started, SlashEscaping::escaped);
  logger().info("TX WS stream_started: {}", json);
  // The client gets stream_started before the engine is told to start.
  reply(json);

  if (onStreamStart) onStreamStart(request->windowId, streamId, request);
}

void SignalingServer::handleStreamStop(std::string_view bytes, const Reply& reply) {
  const auto request = decodeMessage<StreamStopMessage>(bytes);
  // A stop without a streamId is ignored.
  if (!request || !request->streamId) return;
  {
    std::lock_guard lock(mutex_);
    forgetStream(*request->streamId);
  }
  if (onStreamStop) onStreamStop(*request->streamId);
  std::string text = streamStoppedText(*request->streamId);
  logger().info("TX WS: {}", text);
  // stream_stopped is sent back even for an id the server no longer tracks.
  reply(std::move(text));
}

// Callers hold mutex_.
void SignalingServer::forgetStream(std::uint8_t streamId) {
  for (auto& peer : peers_) std::erase(peer.streams, streamId);
}

void SignalingServer::handleWindowResize(std::string_view bytes) {
  const auto request = decodeMessage<WindowResizeMessage>(bytes);
  if (!request) return;
  // A resize without a streamId is applied to stream 1.
  const std::uint8_t streamId = request->streamId.value_or(1);
  logger().info("Window resize request: streamId={}, windowId={}, {}x{}", streamId,
                request->windowId, request->width, request->height);
  if (onWindowResize) onWindowResize(streamId, request->windowId, request->width, request->height);
}

void SignalingServer::completeWindowList(std::vector<WindowInfo> windows) {
  {
    std::lock_guard lock(mutex_);
    // Kept for sizing later stream_started replies; the list is then sent to the active client,
    // not necessarily the one that asked.
    lastWindowList_ = windows;
  }
  WindowListMessage message;
  message.windows = std::move(windows);
  sendJSON(message);
}

}  // namespace orvalith
