#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/link_sample.h"

namespace orvalith {

// One accepted connection of a data port. Packets handed to `send` from any thread are written
// whole and in order on the connection's strand, one write in flight at a time. Received bytes
// go to `onData` on the strand. Keeps itself alive while the socket is open.
class DataConnection : public std::enable_shared_from_this<DataConnection> {
 public:
  struct Handlers {
    // Received bytes; may be empty (never called with nothing, though). Strand only.
    std::function<void(DataConnection&, std::span<const std::uint8_t>)> onData;
    // Once, when the connection ends; `error` is empty for an ordinary close. Strand only.
    std::function<void(DataConnection&, const boost::system::error_code& error)> onClosed;
    // A write failed (the connection is not closed for it). Strand only.
    std::function<void(DataConnection&, const boost::system::error_code& error)> onWriteFailed;
    // The waiting-packet bound began to drop packets, and, once everything waiting was written,
    // how many it dropped in all. Strand only.
    std::function<void(DataConnection&)> onDropping;
    std::function<void(DataConnection&, std::size_t dropped)> onCaughtUp;
    // The path measured, every `Options::sampleInterval`. Strand only.
    std::function<void(DataConnection&, const LinkSample&)> onLinkSample;
  };

  struct Options {
    // Beyond this many waiting packets the oldest waiting one is dropped; 0 for no limit.
    std::size_t maxWaitingPackets = 0;
    // The kernel takes more only while less than this waits unsent in it (TCP_NOTSENT_LOWAT), so
    // that what waits stays in our queue, where it can be seen and bounded; 0 leaves the kernel's
    // default.
    std::size_t kernelUnsentLimit = 0;
    // How often `onLinkSample` measures the path; zero for never.
    std::chrono::milliseconds sampleInterval{0};
  };

  // `socket` must carry its own strand executor.
  static std::shared_ptr<DataConnection> create(boost::asio::ip::tcp::socket socket,
                                                Options options, Handlers handlers);
  // Starts reading; the handlers may run from now on.
  void start();

  DataConnection(const DataConnection&) = delete;
  DataConnection& operator=(const DataConnection&) = delete;

  // Queues one packet. Callable from any thread; dropped once the connection has ended.
  void send(std::vector<std::uint8_t> packet);
  // Ends the connection; `onClosed` follows on the strand. Callable from any thread.
  void close();
  // Changes `Options::kernelUnsentLimit` from now on. Callable from any thread.
  void limitKernelUnsent(std::size_t bytes);

  // Bytes queued and not yet written (the one being written included).
  std::size_t queuedBytes() const { return queuedBytes_.load(std::memory_order_relaxed); }
  // Bytes not yet on the wire: our queue and, as last sampled, the kernel's unsent ones.
  std::size_t waitingBytes() const {
    return queuedBytes() + kernelUnsent_.load(std::memory_order_relaxed);
  }
  const std::string& addressText() const { return addressText_; }
  const boost::asio::ip::address& peerAddress() const { return peerAddress_; }

 private:
  DataConnection(boost::asio::ip::tcp::socket socket, Options options, Handlers handlers);

  void read();
  void writeNext();
  void finish(const boost::system::error_code& error);
  void scheduleSample();
  void sample();
  // Why the peer's stream ended: eof for an ordinary close, else the reset it was.
  boost::system::error_code endOfStreamCause();

  boost::asio::ip::tcp::socket socket_;
  Options options_;
  Handlers handlers_;
  boost::asio::ip::address peerAddress_;
  std::string addressText_ = "unknown";
  std::array<std::uint8_t, 1024> readBuffer_{};
  std::deque<std::vector<std::uint8_t>> queue_;  // strand only; front is in flight when writing_
  bool writing_ = false;
  std::size_t droppedSinceCaughtUp_ = 0;  // strand only
  boost::system::error_code writeError_;  // the last failed write's error
  bool finished_ = false;
  std::atomic<std::size_t> queuedBytes_{0};
  std::atomic<std::size_t> kernelUnsent_{0};
  boost::asio::steady_timer sampleTimer_;
};

}  // namespace orvalith
