#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>

namespace orvalith {

class SignalingServer;

// One signaling connection: HTTP upgrade, then WebSocket messages handed to the server. Its
// handlers run on the connection's own strand; it keeps itself alive while the socket is open.
class WebSocketHandler : public std::enable_shared_from_this<WebSocketHandler> {
 public:
  // Bytes queued for writing beyond which the peer counts as not reading; the connection closes.
  static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

  // `socket` must carry its own strand executor.
  static void start(boost::asio::ip::tcp::socket socket, std::shared_ptr<SignalingServer> server);

  ~WebSocketHandler();
  WebSocketHandler(const WebSocketHandler&) = delete;
  WebSocketHandler& operator=(const WebSocketHandler&) = delete;

  // Writes one text frame; callable from any thread. Frames go out whole and in call order.
  // Dropped before the upgrade and after the close.
  void send(std::string text);

  // Ends the connection; callable from any thread.
  void close();
  // Ends the connection once the frames sent before are written, with a WebSocket close giving
  // `reason` (at most 123 bytes); what the client sends meanwhile is ignored. A client that does
  // not answer the close is given up after the idle bound. Callable from any thread.
  void closeAfterSending(std::string reason);

  // "address:port" of the peer, or "unknown".
  const std::string& addressText() const { return addressText_; }
  const boost::asio::ip::address& peerAddress() const { return peerAddress_; }
  // Upgraded and not yet closed.
  bool isOpen() const;

 private:
  struct Connection;

  WebSocketHandler(boost::asio::ip::tcp::socket socket, std::shared_ptr<SignalingServer> server);

  void readRequest();
  void acceptUpgrade();
  void readMessage();
  void writeNext();
  void sendClose();
  void rejectRequest(std::string reason);
  void finish(const boost::system::error_code& error);

  std::shared_ptr<SignalingServer> server_;
  std::unique_ptr<Connection> connection_;
  boost::asio::ip::address peerAddress_;
  std::string addressText_ = "unknown";
};

}  // namespace orvalith
