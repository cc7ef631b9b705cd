/*
 * Runs one accepted TCP connection: a read loop feeding onData, a send queue written one packet at
 * a time, and an optional timer sampling path figures. The queue, writing_, finished_ and the drop
 * counter change only on the socket's executor, which other threads reach through dispatch;
 * queuedBytes_ and kernelUnsent_ are atomics they may read. Callbacks hold shared_from_this, so
 * the object comes from create, and start begins the loops. finish runs once, closes the socket
 * and reports through onClosed.
 */
#include "transport/data_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>

#include "support/network_policy.h"
#include "transport/tcp_path.h"

namespace orvalith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Our own close shows as operation_aborted and a peer's orderly close as eof; onClosed gets an
// empty error for these.
bool isOrdinaryEnd(const boost::system::error_code& error) {
  return !error || error == asio::error::eof || error == asio::error::operation_aborted;
}

}  // namespace

DataConnection::DataConnection(tcp::socket socket, Options options, Handlers handlers)
    : socket_(std::move(socket)),
      options_(options),
      handlers_(std::move(handlers)),
      sampleTimer_(socket_.get_executor()) {
  if (options_.kernelUnsentLimit > 0) {
    orvalith::limitKernelUnsent(socket_.native_handle(), options_.kernelUnsentLimit);
  }
  boost::system::error_code error;
  const auto peer = socket_.remote_endpoint(error);
  if (!error) {
    peerAddress_ = peer.address();
    addressText_ = endpointText(peer.address(), peer.port());
  }
}

std::shared_ptr<DataConnection> DataConnection::create(tcp::socket socket, Options options,
                                                       Handlers handlers) {
  return std::shared_ptr<DataConnection>(
      new DataConnection(std::move(socket), options, std::move(handlers)));
}

void DataConnection::start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->read();
    self->scheduleSample();
  });
}

void DataConnection::scheduleSample() {
  // A zero or negative interval turns sampling off; finish cancels the timer, whose aborted wait
  // ends the chain.
  if (options_.sampleInterval.count() <= 0 || finished_) return;
  sampleTimer_.expires_after(options_.sampleInterval);
  sampleTimer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
    if (error || self->finished_) return;
    self->sample();
    self->scheduleSample();
  });
}

void DataConnection::sample() {
  std::optional<LinkSample> sample = readTcpPath(socket_.native_handle());
  if (!sample) return;
  // hostQueued is what waits in this process; kernelUnsent_ keeps the kernel's figure for readers
  // on other threads.
  sample->hostQueued = queuedBytes();
  kernelUnsent_.store(sample->kernelUnsent, std::memory_order_relaxed);
  if (handlers_.onLinkSample) handlers_.onLinkSample(*this, *sample);
}

void DataConnection::read() {
  socket_.async_read_some(
      asio::buffer(readBuffer_),
      [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
        if (error == asio::error::eof) error = self->endOfStreamCause();
        if (error) return self->finish(error);
        if (self->handlers_.onData) {
          // The span points into readBuffer_, which the next read overwrites, so onData must copy
          // anything it keeps.
          self->handlers_.onData(*self, std::span(self->readBuffer_.data(), size));
        }
        // onData may have closed the connection, and reading again would then use a closed socket.
        if (!self->finished_) self->read();
      });
}

void DataConnection::send(std::vector<std::uint8_t> packet) {
  // Counted before the dispatch so the total includes packets still on their way to the executor;
  // undone if the connection has finished.
  queuedBytes_.fetch_add(packet.size(), std::memory_order_relaxed);
  asio::dispatch(
      socket_.get_executor(), [self = shared_from_this(), packet = std::move(packet)]() mutable {
        if (self->finished_) {
          self->queuedBytes_.fetch_sub(packet.size(), std::memory_order_relaxed);
          return;
        }
        self->queue_.push_back(std::move(packet));
        const std::size_t limit = self->options_.maxWaitingPackets;
        // The front packet is being written and its buffer is in use, so it is neither dropped nor
        // counted: with limit 20 and a write in flight, a 22nd packet leaves 21 waiting and drops
        // the one behind the front.
        const std::size_t inFlight = self->writing_ ? 1 : 0;
        while (limit > 0 && self->queue_.size() - inFlight > limit) {
          // Drop the oldest packet that is not being written.
          const auto oldest = self->queue_.begin() + static_cast<std::ptrdiff_t>(inFlight);
          self->queuedBytes_.fetch_sub(oldest->size(), std::memory_order_relaxed);
          self->queue_.erase(oldest);
          // onDropping fires only for the first drop since the queue last emptied.
          if (self->droppedSinceCaughtUp_++ == 0 && self->handlers_.onDropping) {
            self->handlers_.onDropping(*self);
          }
        }
        if (!self->writing_) self->writeNext();
      });
}

void DataConnection::writeNext() {
  // An empty queue after drops means the client has caught up; onCaughtUp gets the number dropped
  // in between.
  if (queue_.empty() && droppedSinceCaughtUp_ > 0 && !finished_) {
    if (handlers_.onCaughtUp) handlers_.onCaughtUp(*this, droppedSinceCaughtUp_);
    droppedSinceCaughtUp_ = 0;
  }
  if (queue_.empty() || finished_) return;
  writing_ = true;
  asio::async_write(socket_, asio::buffer(queue_.front()),
                    [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                      self->writing_ = false;
                      self->queuedBytes_.fetch_sub(self->queue_.front().size(),
                                                   std::memory_order_relaxed);
                      self->queue_.pop_front();
                      // Kept so endOfStreamCause can report a reset that the read saw only as end
                      // of stream.
                      if (error) self->writeError_ = error;
                      if (error && !self->finished_ && self->handlers_.onWriteFailed) {
                        self->handlers_.onWriteFailed(*self, error);
                      }
                      self->writeNext();
                    });
}

boost::system::error_code DataConnection::endOfStreamCause() {
  // A reset shows as a plain end when a write in flight took the reset first (on this or
  // another loop thread): the write's error, or else the socket's state, tells them apart.
  if (writeError_) return writeError_;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
      info.tcpi_state == TCP_CLOSE) {
    return asio::error::connection_reset;  // a closing peer leaves us in CLOSE_WAIT instead
  }
  return asio::error::eof;
}

void DataConnection::limitKernelUnsent(std::size_t bytes) {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this(), bytes] {
    if (!self->finished_) orvalith::limitKernelUnsent(self->socket_.native_handle(), bytes);
  });
}

void DataConnection::close() {
  // Callable from any thread: finish runs on the socket's executor with operation_aborted, which
  // onClosed reports as an ordinary end.
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this()] { self->finish(asio::error::operation_aborted); });
}

void DataConnection::finish(const boost::system::error_code& error) {
  // Only the first call acts; later errors from pending reads, writes or the timer stop here.
  if (finished_) return;
  finished_ = true;
  sampleTimer_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  if (handlers_.onClosed)
    handlers_.onClosed(*this, isOrdinaryEnd(error) ? boost::system::error_code{} : error);
  // Drop the hooks: they may hold the server, and this object can outlive it in a pending write.
  handlers_ = {};
}

}  // namespace orvalith
