/*
 * Runs one client connection of the signaling server, from the HTTP request to the socket's close.
 * A handler is created by `start`, reads one HTTP request, either answers it with a 400 or
 * upgrades it to a WebSocket, and then reads messages one at a time, handing each to
 * `SignalingServer::handleMessage`. Outgoing texts from any thread are dispatched onto the
 * socket's executor, queued and written one after another, with an optional close once the queue
 * drains. Every path ends in `finish`, which closes the socket once and, only for upgraded
 * connections, tells the server with `handlerRemoved`.
 */
#include "signaling/web_socket_handler.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>

#include "signaling/signaling_server.h"
#include "support/logger.h"
#include "support/network_policy.h"

namespace orvalith {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// State owned by one handler and touched only on the socket's executor, except `open`, which
// `isOpen` may read from any thread.
struct WebSocketHandler::Connection {
  explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}

  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> request;
  http::response<http::string_body> rejection;
  std::deque<std::string> queue;  // front is being written
  std::size_t queuedBytes = 0;
  std::atomic<bool> open{false};
  bool closing = false;  // ending once the queue is written
  std::string closeReason;
  bool finished = false;
};

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

// Closes that are part of normal life, not connection errors.
bool isOrdinaryEnd(const beast::error_code& error) {
  return error == websocket::error::closed || error == asio::error::eof ||
         error == http::error::end_of_stream || error == asio::error::operation_aborted;
}

}  // namespace

WebSocketHandler::WebSocketHandler(tcp::socket socket, std::shared_ptr<SignalingServer> server)
    : server_(std::move(server)) {
  boost::system::error_code error;
  // On failure the address stays default and `addressText_` stays empty, so logs for this client
  // show no address.
  const auto peer = socket.remote_endpoint(error);
  if (!error) {
    peerAddress_ = peer.address();
    addressText_ = endpointText(peer.address(), peer.port());
  }
  connection_ = std::make_unique<Connection>(std::move(socket));
}

WebSocketHandler::~WebSocketHandler() = default;

void WebSocketHandler::start(tcp::socket socket, std::shared_ptr<SignalingServer> server) {
  // Each pending completion holds a shared_ptr to the handler, so it lives exactly as long as some
  // operation on its socket is outstanding.
  std::shared_ptr<WebSocketHandler> handler(
      new WebSocketHandler(std::move(socket), std::move(server)));
  // All later work runs on the socket's executor, so the connection's state needs no lock.
  asio::dispatch(handler->connection_->ws.get_executor(), [handler] { handler->readRequest(); });
}

bool WebSocketHandler::isOpen() const { return connection_->open.load(); }

void WebSocketHandler::readRequest() {
  auto& c = *connection_;
  c.request.emplace();
  // Headers may take 8192 bytes and the body no more than one signaling message.
  c.request->header_limit(8192);
  c.request->body_limit(SignalingServer::kMaxMessageBytes);
  // This expiry bounds only the plain HTTP read and is cleared in `acceptUpgrade`, where the
  // WebSocket stream's own timeouts take over.
  beast::get_lowest_layer(c.ws).expires_after(kHandshakeTimeout);
  http::async_read(
      beast::get_lowest_layer(c.ws), c.buffer, *c.request,
      [self = shared_from_this()](beast::error_code error, std::size_t) {
        // The client closed before sending any request: nothing to answer.
        if (error == http::error::end_of_stream) return self->finish({});
        // Any other HTTP parse error gets a 400 instead of a silent close.
        if (error &&
            error.category() == http::make_error_code(http::error::end_of_stream).category()) {
          return self->rejectRequest("Malformed HTTP request");
        }
        if (error) return self->finish(error);
        if (!websocket::is_upgrade(self->connection_->request->get())) {
          return self->rejectRequest("WebSocket upgrade required");
        }
        self->acceptUpgrade();
      });
}

void WebSocketHandler::rejectRequest(std::string reason) {
  auto& c = *connection_;
  // 11 is HTTP/1.1; the response is closed after writing whatever the write's outcome.
  c.rejection = {http::status::bad_request, 11};
  c.rejection.set(http::field::content_type, "text/plain");
  c.rejection.keep_alive(false);
  c.rejection.body() = std::move(reason) + "\n";
  c.rejection.prepare_payload();
  http::async_write(
      beast::get_lowest_layer(c.ws), c.rejection,
      [self = shared_from_this()](beast::error_code, std::size_t) { self->finish({}); });
}

void WebSocketHandler::acceptUpgrade() {
  auto& c = *connection_;
  beast::get_lowest_layer(c.ws).expires_never();
  // A headset that vanishes (out of range, asleep) sends no FIN and TCP would wait ~15 minutes:
  // a ping at half the idle bound, which every WebSocket client answers by itself, and nothing
  // at all for the whole bound gives the client up, so its streams stop.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = kHandshakeTimeout;
  timeout.idle_timeout = server_->options_.idleTimeout;
  timeout.keep_alive_pings = true;
  c.ws.set_option(timeout);
  c.ws.read_message_max(SignalingServer::kMaxMessageBytes);
  // Each outgoing text goes as a single frame.
  c.ws.auto_fragment(false);
  c.ws.control_callback([](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) {
      logger().info("WebSocket close frame received");
    } else if (kind == websocket::frame_type::pong) {
      logger().debug("Unhandled WS opcode: {}", 0xA);
    }
  });
  // `release` hands the parsed request to the accept, which is why `request` is reset afterwards.
  c.ws.async_accept(c.request->release(), [self = shared_from_this()](beast::error_code error) {
    if (error) return self->finish(error);
    // `open` becomes true only here, after `handlerInstalled` could be owed; `finish` relies on
    // this to call `handlerRemoved` only for connections the server knows.
    self->connection_->open = true;
    self->connection_->request.reset();
    self->server_->handlerInstalled(self);
    self->readMessage();
  });
}

void WebSocketHandler::readMessage() {
  auto& c = *connection_;
  // The buffer still holds the previous message, so it is emptied before each read.
  c.buffer.consume(c.buffer.size());
  c.ws.async_read(c.buffer, [self = shared_from_this()](beast::error_code error, std::size_t size) {
    if (error) return self->finish(error);
    auto& connection = *self->connection_;
    const std::string bytes = beast::buffers_to_string(connection.buffer.data());
    if (!connection.ws.got_text()) logger().debug("Received binary WS frame ({} bytes)", size);
    // A connection on its way out asks nothing of the engine any more.
    if (!connection.closing) {
      self->server_->handleMessage(self.get(), bytes,
                                   [&self](std::string text) { self->send(std::move(text)); });
    }
    // Once `finish` has cleared `open`, no further read is started and the handler can be
    // released.
    if (connection.open) self->readMessage();
  });
}

void WebSocketHandler::send(std::string text) {
  auto& c = *connection_;
  asio::dispatch(c.ws.get_executor(),
                 [self = shared_from_this(), text = std::move(text)]() mutable {
                   auto& connection = *self->connection_;
                   // Texts arriving after a close was asked for, or after the end, are dropped.
                   if (!connection.open || connection.closing) return;
                   // A client that lets more than `kMaxQueuedBytes` pile up is cut off instead of
                   // buffering without bound.
                   if (connection.queuedBytes + text.size() > kMaxQueuedBytes) {
                     logger().warning("Closing signaling connection {}: the client is not reading",
                                      self->addressText_);
                     return self->finish({});
                   }
                   connection.queuedBytes += text.size();
                   connection.queue.push_back(std::move(text));
                   // Only one write may be in flight; a non-empty queue already has a write chain
                   // that will pick this text up.
                   if (connection.queue.size() == 1) self->writeNext();
                 });
}

void WebSocketHandler::close() {
  asio::dispatch(connection_->ws.get_executor(), [self = shared_from_this()] { self->finish({}); });
}

void WebSocketHandler::closeAfterSending(std::string reason) {
  asio::dispatch(connection_->ws.get_executor(),
                 [self = shared_from_this(), reason = std::move(reason)]() mutable {
                   auto& connection = *self->connection_;
                   if (!connection.open || connection.closing) return;
                   connection.closing = true;
                   connection.closeReason = std::move(reason);
                   // With writes pending, the close is sent by `writeNext` once the last one
                   // completes.
                   if (connection.queue.empty()) self->sendClose();
                 });
}

void WebSocketHandler::sendClose() {
  auto& c = *connection_;
  // The client's answer to the close is waited for no longer than any other answer.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = server_->options_.idleTimeout;
  timeout.idle_timeout = server_->options_.idleTimeout;
  timeout.keep_alive_pings = true;
  c.ws.set_option(timeout);
  c.ws.async_close(websocket::close_reason(websocket::close_code::normal, c.closeReason),
                   [self = shared_from_this()](beast::error_code) { self->finish({}); });
}

void WebSocketHandler::writeNext() {
  auto& c = *connection_;
  c.ws.text(true);
  c.ws.async_write(asio::buffer(c.queue.front()),
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     auto& connection = *self->connection_;
                     // A failed write leaves the queue as it is; the failing read then calls
                     // `finish`.
                     if (error || connection.queue.empty()) return;  // the read side ends it
                     connection.queuedBytes -= connection.queue.front().size();
                     connection.queue.pop_front();
                     if (!connection.queue.empty()) {
                       self->writeNext();
                     } else if (connection.closing) {
                       self->sendClose();
                     }
                   });
}

void WebSocketHandler::finish(const boost::system::error_code& error) {
  auto& c = *connection_;
  // Several completions (read error, close, rejection) can each reach here; only the first acts.
  if (c.finished) return;
  c.finished = true;
  // The exchange makes `isOpen` false at once for other threads and tells whether the server must
  // be told.
  const bool wasOpen = c.open.exchange(false);
  // A connection closed as asked (`closing`) says nothing of how the client took the close.
  if (!c.closing && wasOpen && error == beast::error::timeout) {
    logger().warning("Signaling client {} did not answer for {:g} s: giving it up", addressText_,
                     std::chrono::duration<double>(server_->options_.idleTimeout).count());
  } else if (!c.closing && error && !isOrdinaryEnd(error)) {
    logger().error("WebSocket error: {}", error.message());
  }
  boost::system::error_code ignored;
  // Errors are ignored: the socket may already be shut down or closed by the peer.
  beast::get_lowest_layer(c.ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(c.ws).socket().close(ignored);
  // The queue stays: a write in flight still points into its front.
  if (wasOpen) server_->handlerRemoved(*this);
}

}  // namespace orvalith
