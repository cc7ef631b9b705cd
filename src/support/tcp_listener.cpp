/*
 * Accepts TCP connections on a strand and screens each peer with peerRefusal before handing it on.
 * listen opens and binds the socket and starts the accept loop, which re-arms itself after every
 * connection, while accept errors pause it for 100 ms on retryTimer_. close runs on the same
 * strand to close the acceptor and cancel the timer, which ends the loop.
 */
#include "support/tcp_listener.h"

#include <boost/asio/dispatch.hpp>
#include <chrono>
#include <future>

#include "support/local_networks.h"
#include "support/logger.h"
#include "support/network_policy.h"

namespace orvalith {

namespace asio = boost::asio;
using asio::ip::tcp;

// The acceptor and retry timer share strand_, so close never runs alongside the accept handler;
// accepted sockets get fresh strands from executor_ instead.
TcpListener::TcpListener(EventLoopGroup& group, std::string name, AcceptHandler onAccept)
    : name_(std::move(name)),
      onAccept_(std::move(onAccept)),
      executor_(group.executor()),
      strand_(asio::make_strand(group.executor())),
      acceptor_(strand_),
      retryTimer_(strand_) {}

std::error_code TcpListener::listen(std::uint16_t port, int backlog) {
  // The first peer should not wait for the interfaces to be read.
  LocalNetworks::shared();
  boost::system::error_code error;
  const tcp::endpoint endpoint(tcp::v4(), port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(backlog, error);
  // Read back so that port() reports the port the kernel chose when 0 was asked for.
  if (!error) port_ = acceptor_.local_endpoint(error).port();
  if (error) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return error;
  }
  asio::dispatch(strand_, [self = shared_from_this()] { self->accept(); });
  return {};
}

void TcpListener::close() {
  std::promise<void> closed;
  // The lambda holds `closed` by reference, which stays valid only because this call blocks until
  // the strand has run it.
  asio::dispatch(strand_, [this, &closed] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
    closed.set_value();
  });
  closed.get_future().wait();
}

void TcpListener::accept() {
  acceptor_.async_accept(
      asio::make_strand(executor_),
      [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
        // After close the pending accept finishes with operation_aborted, and a closed acceptor
        // ends the loop without re-arming.
        if (!self->acceptor_.is_open()) return;
        if (error) {
          // Out of descriptors and the like: try again shortly instead of spinning.
          logger().warning("Accept failed on {} port: {}", self->name_, error.message());
          self->retryTimer_.expires_after(std::chrono::milliseconds(100));
          self->retryTimer_.async_wait([self](boost::system::error_code waitError) {
            if (!waitError) self->accept();
          });
          return;
        }
        boost::system::error_code peerError;
        const auto peer = socket.remote_endpoint(peerError);
        if (peerError) {
          socket.close(peerError);
        } else if (const auto refusal = peerRefusal(peer.address())) {
          // A line is logged only when the rate limit admits this address, with a note of the
          // lines it left out.
          if (const auto leftOut = self->refusalLines_.admit(peer.address().to_string())) {
            logger().warning("Refused {} connection from {}: {}{}", self->name_,
                             endpointText(peer.address(), peer.port()), *refusal,
                             LogRateLimit::leftOutNote(*leftOut));
          }
          socket.close(peerError);
        } else {
          socket.set_option(tcp::no_delay(true), peerError);
          self->onAccept_(std::move(socket));
        }
        self->accept();
      });
}

}  // namespace orvalith
