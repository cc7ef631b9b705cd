#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "support/event_loop_group.h"
#include "support/log_rate_limit.h"

namespace orvalith {

// A listening TCP socket on the event-loop group (bound to 0.0.0.0, address reuse on). Every
// accepted connection from a peer on a local network (`peerRefusal`) gets its own strand and
// TCP_NODELAY and is handed to `onAccept` (the socket's executor is that strand); others are
// closed at once with a warning that names the rule they failed (rate-limited).
//
// Create with std::make_shared.
class TcpListener : public std::enable_shared_from_this<TcpListener> {
 public:
  using AcceptHandler = std::function<void(boost::asio::ip::tcp::socket socket)>;

  // `name` names the port in log lines ("signaling", "video", ...).
  TcpListener(EventLoopGroup& group, std::string name, AcceptHandler onAccept);
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds and starts accepting; the bind error otherwise. Port 0 picks a free port.
  std::error_code listen(std::uint16_t port, int backlog);
  // Stops accepting and closes the socket; returns once it is closed. Not from a loop thread.
  void close();
  std::uint16_t port() const { return port_; }

 private:
  void accept();

  std::string name_;
  AcceptHandler onAccept_;
  EventLoopGroup::Executor executor_;
  boost::asio::strand<EventLoopGroup::Executor> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  LogRateLimit refusalLines_{10, std::chrono::minutes(1)};
  std::uint16_t port_ = 0;
};

}  // namespace orvalith
