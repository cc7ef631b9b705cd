#include "signaling/signaling_server.h"

#include <nlohmann/json.hpp>

#include "signaling/message_codec.h"
#include "signaling/message_type.h"
#include "signaling/web_socket_handler.h"
#include "support/logger.h"
#include "support/utf8.h"

namespace orvalith {

SignalingServer::SignalingServer(EventLoopGroup& group, Options options)
    : group_(group), options_(std::move(options)) {}

SignalingServer::~SignalingServer() = default;

std::error_code SignalingServer::start() {
  listener_ = std::make_shared<TcpListener>(
      group_, "signaling", [weak = weak_from_this()](boost::asio::ip::tcp::socket socket) {
        if (auto self = weak.lock()) WebSocketHandler::start(std::move(socket), std::move(self));
      });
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

void SignalingServer::sendStreamStopped(std::uint8_t streamId) {
  sendToActive(streamStoppedText(streamId));
}

void SignalingServer::sendToActive(std::string text) {
  logger().info("TX WS: {}", text);
  std::shared_ptr<WebSocketHandler> active;
  {
    std::lock_guard lock(mutex_);
    active = activeHandler_.lock();
  }
  if (active) active->send(std::move(text));
}

bool SignalingServer::hasPeer(const boost::asio::ip::address& address) const {
  std::lock_guard lock(mutex_);
  for (const auto& weak : handlers_) {
    const auto handler = weak.lock();
    if (handler && handler->isOpen() && handler->peerAddress() == address) return true;
  }
  return false;
}

std::vector<WindowInfo> SignalingServer::lastWindowList() const {
  std::lock_guard lock(mutex_);
  return lastWindowList_;
}

void SignalingServer::handlerInstalled(const std::shared_ptr<WebSocketHandler>& handler) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [](const auto& weak) { return weak.expired(); });
    handlers_.push_back(handler);
    activeHandler_ = handler;
  }
  logger().info("WebSocket client connected: {}", handler->addressText());
  if (onClientConnected) onClientConnected(handler->addressText());
}

void SignalingServer::handlerRemoved(const WebSocketHandler& handler) {
  bool wasActive = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [&](const auto& weak) {
      const auto locked = weak.lock();
      return !locked || locked.get() == &handler;
    });
    // A stale connection closing must not cut off the client that replaced it.
    const auto active = activeHandler_.lock();
    wasActive = active.get() == &handler;
    if (wasActive) activeHandler_.reset();
  }
  logger().info("WebSocket client disconnected");
  if (wasActive && onClientDisconnected) onClientDisconnected();
}

void SignalingServer::handleMessage(std::string_view bytes, const Reply& reply) {
  if (isValidUtf8(bytes)) logger().debug("Raw WS message: {}", bytes);
  const auto type = parseMessageType(bytes);
  if (!type) {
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
    case MessageType::hello:
      handleHello(bytes, reply);
      break;
    case MessageType::windowListRequest:
      if (onWindowListRequest) {
        onWindowListRequest([weak = weak_from_this()](std::vector<WindowInfo> windows) {
          if (auto self = weak.lock()) self->completeWindowList(std::move(windows));
        });
      }
      break;
    case MessageType::streamStart:
    case MessageType::streamSubscribe:
      handleStreamStart(bytes, reply);
      break;
    case MessageType::streamStop:
    case MessageType::streamUnsubscribe:
      handleStreamStop(bytes, reply);
      break;
    case MessageType::requestKeyframe:
    case MessageType::keyframeRequest:
      if (const auto request = decodeMessage<KeyframeRequestMessage>(bytes);
          request && request->streamId && onKeyframeRequest) {
        onKeyframeRequest(*request->streamId);
      }
      break;
    case MessageType::windowResize:
      handleWindowResize(bytes);
      break;
    case MessageType::ping:
      reply(std::string(kPongText));
      break;
    case MessageType::welcome:
    case MessageType::windowList:
    case MessageType::streamStarted:
    case MessageType::streamConfig:
    case MessageType::windowResized:
    case MessageType::error:
    case MessageType::pong:
      logger().debug("Unhandled message type: {}", caseName(*type));
      break;
  }
}

void SignalingServer::handleHello(std::string_view bytes, const Reply& reply) {
  // Every hello is welcomed, even one whose other members are invalid.
  if (const auto hello = decodeMessage<HelloMessage>(bytes)) {
    logger().info("Client hello: {} v{}", hello->clientName, hello->clientVersion);
  }
  WelcomeMessage welcome;
  welcome.hostName = options_.hostName;
  reply(encodeMessage(welcome, SlashEscaping::escaped));
}

void SignalingServer::handleStreamStart(std::string_view bytes, const Reply& reply) {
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
    for (const auto& window : lastWindowList_) {
      if (window.id != request->windowId) continue;
      started.width = static_cast<std::uint32_t>(std::max(window.width, 0));
      started.height = static_cast<std::uint32_t>(std::max(window.height, 0));
      break;
    }
  }
  const std::string json = encodeMessage(started, SlashEscaping::escaped);
  logger().info("TX WS stream_started: {}", json);
  reply(json);

  if (onStreamStart) onStreamStart(request->windowId, streamId, request);
}

void SignalingServer::handleStreamStop(std::string_view bytes, const Reply& reply) {
  const auto request = decodeMessage<StreamStopMessage>(bytes);
  if (!request || !request->streamId) return;
  if (onStreamStop) onStreamStop(*request->streamId);
  std::string text = streamStoppedText(*request->streamId);
  logger().info("TX WS: {}", text);
  reply(std::move(text));
}

void SignalingServer::handleWindowResize(std::string_view bytes) {
  const auto request = decodeMessage<WindowResizeMessage>(bytes);
  if (!request) return;
  const std::uint8_t streamId = request->streamId.value_or(1);
  logger().info("Window resize request: streamId={}, windowId={}, {}x{}", streamId,
                request->windowId, request->width, request->height);
  if (onWindowResize) onWindowResize(streamId, request->windowId, request->width, request->height);
}

void SignalingServer::completeWindowList(std::vector<WindowInfo> windows) {
  {
    std::lock_guard lock(mutex_);
    lastWindowList_ = windows;
  }
  WindowListMessage message;
  message.windows = std::move(windows);
  sendJSON(message);
}

}  // namespace orvalith
