/*
 * Runs the UDP discovery listener on a strand. start binds the socket and begins a receive loop;
 * each datagram that parses as a probe is checked with peerRefusal and, if not refused, answered
 * from the same handler; stop closes the socket on the strand. Every pending receive holds a
 * shared_ptr to the responder, so the loop keeps it alive until the socket closes.
 */
#include "signaling/discovery_responder.h"

#include <boost/asio/dispatch.hpp>
#include <future>

#include "signaling/discovery_protocol.h"
#include "support/local_networks.h"
#include "support/logger.h"
#include "support/network_policy.h"

namespace orvalith {

namespace asio = boost::asio;
using asio::ip::udp;

DiscoveryResponder::DiscoveryResponder(EventLoopGroup& group, Options options)
    : options_(std::move(options)),
      strand_(asio::make_strand(group.executor())),
      socket_(strand_) {}

std::error_code DiscoveryResponder::start() {
  // The first probe should not wait for the interfaces to be read.
  LocalNetworks::shared();
  boost::system::error_code error;
  const udp::endpoint endpoint(udp::v4(), options_.port);
  socket_.open(endpoint.protocol(), error);
  if (!error) socket_.set_option(udp::socket::reuse_address(true), error);
  if (!error) socket_.set_option(asio::socket_base::broadcast(true), error);
  if (!error) socket_.bind(endpoint, error);
  // Read back from the socket, so a configured port of 0 reports the port the system chose.
  if (!error) port_ = socket_.local_endpoint(error).port();
  // A failed step closes the socket rather than leaving it open and unbound.
  if (error) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    return error;
  }
  logger().info("Discovery responder listening on UDP port {}", port_);
  asio::dispatch(strand_, [self = shared_from_this()] { self->receive(); });
  return {};
}

void DiscoveryResponder::stop() {
  std::promise<bool> closed;
  // The promise is captured by reference; that holds only because get() below blocks until the
  // lambda has run.
  asio::dispatch(strand_, [this, &closed] {
    const bool wasOpen = socket_.is_open();
    boost::system::error_code ignored;
    socket_.close(ignored);
    closed.set_value(wasOpen);
  });
  if (closed.get_future().get()) logger().info("Discovery responder stopped");
}

void DiscoveryResponder::receive() {
  socket_.async_receive_from(
      asio::buffer(datagram_), sender_,
      [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
        // Closing cancels the pending receive; its handler then finds the socket closed and ends
        // the loop instead of re-arming, releasing its hold on the responder.
        if (!self->socket_.is_open()) return;
        if (!error) self->handleDatagram(size);
        self->receive();
      });
}

// sender_ and datagram_ are reused for every datagram; only one receive is pending at a time and
// this runs before the next is armed.
void DiscoveryResponder::handleDatagram(std::size_t size) {
  const auto clientName = parseDiscoveryProbe({datagram_.data(), size});
  if (!clientName) return;
  if (const auto refusal = peerRefusal(sender_.address())) {
    // A datagram's sender can be forged and can repeat at will: the lines are bounded.
    const std::string sender = sender_.address().to_string();
    if (const auto leftOut = refusalLines_.admit(sender)) {
      logger().warning("Refused discovery probe from {}: {}{}", sender, *refusal,
                       LogRateLimit::leftOutNote(*leftOut));
    }
    return;
  }
  const std::string address = endpointText(sender_.address(), sender_.port());
  logger().info("Discovery request from {} (client: {})", address, *clientName);
  const std::string reply = buildDiscoveryReply(options_.hostName, options_.signalingPort);
  boost::system::error_code ignored;
  // Sent synchronously to the probe's source address and port; a send failure is ignored.
  socket_.send_to(asio::buffer(reply), sender_, 0, ignored);
  logger().debug("Sent discovery response to {}: {}:{}", address, options_.hostName,
                 options_.signalingPort);
}

}  // namespace orvalith
