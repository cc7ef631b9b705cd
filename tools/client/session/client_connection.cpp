/*
 * Runs the client's signaling WebSocket and its three TCP data channels on one io_context thread,
 * while the caller's thread connects, sends and takes events. The connect calls start asio
 * operations and block on a promise through awaitResult. The send calls post to the I/O thread,
 * which owns the write queues and the connected flags. Each completed read becomes a ClientEvent
 * pushed under the mutex into a deque, which nextEvent drains through the condition variable.
 * Video and audio bytes pass through each channel's PacketFramer; the input channel is only
 * written.
 */
#include "session/client_connection.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "session/packet_framer.h"
#include "session/protocol_error.h"

namespace orvalith {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string_view channelName(ClientChannel channel) {
  switch (channel) {
    case ClientChannel::signaling:
      return "signaling";
    case ClientChannel::video:
      return "video";
    case ClientChannel::audio:
      return "audio";
    case ClientChannel::input:
      return "input";
  }
  return "unknown";
}

namespace {

// A window list with icons can be large; anything beyond this is not a message of ours.
constexpr std::size_t kMaxSignalingMessage = 16u << 20;

// Waits for an operation whose completion sets `result`; on timeout `cancel` runs and the wait
// continues until the operation has ended, so that its handler never outlives the promise.
void awaitResult(std::future<beast::error_code>& result, std::chrono::milliseconds timeout,
                 const std::function<void()>& cancel, const std::string& what) {
  if (result.wait_for(timeout) != std::future_status::ready) {
    cancel();
    result.wait();
    throw ConnectionError(fmt::format("{}: timed out after {} ms", what, timeout.count()));
  }
  if (const beast::error_code ec = result.get()) {
    throw ConnectionError(fmt::format("{}: {}", what, ec.message()));
  }
}

}  // namespace

// Sockets, queues and connected flags are changed in handlers and posted lambdas on the I/O
// thread. The events deque is what the caller's thread shares, guarded by mutex and signalled by
// ready.
struct ClientConnection::Impl {
  struct DataChannel {
    explicit DataChannel(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    PacketFramer framer;
    // Reused for every read; the channel has only one read pending at a time, since each handler
    // starts the next one.
    std::array<std::uint8_t, 64 * 1024> readBuffer{};
    // The front record is the one being written and stays in the queue until its completion, so a
    // new record starts a write only when it finds the queue empty.
    std::deque<std::vector<std::uint8_t>> writeQueue;
    bool connected = false;
  };

  asio::io_context io;
  // Keeps io.run() from returning while no operation is pending, for example before any connect or
  // between connections.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer wsBuffer;
  std::deque<std::string> wsQueue;
  bool wsConnected = false;
  bool hostOnThisComputer = false;  // written by connectSignaling's caller only
  std::function<void()> closeDone;  // set once a close is asked for
  DataChannel video{io};
  DataChannel audio{io};
  DataChannel input{io};

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ClientEvent> events;

  // Declared last, so the thread starts only once every other member is constructed; moving it up
  // would let run() touch unbuilt members.
  std::thread thread{[this] { io.run(); }};

  // The sockets are closed on the I/O thread, so pending operations complete with errors (reads
  // still push closed events). Dropping the guard then lets run() return once the handlers are
  // done, and join waits for that before members that handlers use through this are destroyed.
  ~Impl() {
    asio::post(io, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      for (DataChannel* channel : {&video, &audio, &input}) channel->socket.close(ignored);
    });
    work.reset();
    thread.join();
  }

  // Signaling has no DataChannel and falls to video with the default case.
  DataChannel& data(ClientChannel channel) {
    switch (channel) {
      case ClientChannel::audio:
        return audio;
      case ClientChannel::input:
        return input;
      default:
        return video;
    }
  }

  // The time is stamped on the I/O thread as the event is queued. notify_one runs after the lock
  // is released, so the woken caller does not block on the mutex.
  void push(ClientEvent event) {
    event.at = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    ready.notify_one();
  }

  void pushClosed(ClientChannel channel, std::string reason) {
    ClientEvent event;
    event.kind = ClientEvent::Kind::closed;
    event.channel = channel;
    event.reason = std::move(reason);
    push(std::move(event));
  }

  // Each handler re-arms the read, so one read is always pending until an error. The error clears
  // wsConnected, which makes later sendText calls drop their text, and ends the loop.
  void readSignaling() {
    ws.async_read(wsBuffer, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        wsConnected = false;
        return pushClosed(ClientChannel::signaling, ec.message());
      }
      ClientEvent event;
      event.channel = ClientChannel::signaling;
      event.text = beast::buffers_to_string(wsBuffer.data());
      // Emptying the buffer makes the next message start from nothing rather than after this one.
      wsBuffer.consume(wsBuffer.size());
      push(std::move(event));
      readSignaling();
    });
  }

  // Writes run one at a time: the next starts only from the previous completion, as a WebSocket
  // stream allows a single write in flight.
  void writeSignaling() {
    ws.text(true);
    ws.async_write(asio::buffer(wsQueue.front()), [this](beast::error_code ec, std::size_t) {
      wsQueue.pop_front();
      if (ec) wsQueue.clear();  // the read side reports the end of the connection
      if (!wsQueue.empty()) return writeSignaling();
      // A close asked for during the writes is started only once the queue has drained.
      if (closeDone) startClose();
    });
  }

  void startClose() {
    ws.async_close(websocket::close_code::normal, [this](beast::error_code) {
      // closeDone is moved out and cleared before the call, so it runs at most once even if
      // another close completes later. The close error is ignored, so the waiting caller is
      // released either way.
      auto done = std::move(closeDone);
      closeDone = nullptr;
      if (done) done();
    });
  }

  void readData(ClientChannel channel) {
    DataChannel& c = data(channel);
    c.socket.async_read_some(
        asio::buffer(c.readBuffer), [this, channel, &c](beast::error_code ec, std::size_t n) {
          if (ec) {
            c.connected = false;
            return pushClosed(channel, ec.message());
          }
          // Every packet the framer yields is pushed before the next read. A ProtocolError from
          // next closes the channel without re-arming the read.
          c.framer.append(std::span<const std::uint8_t>(c.readBuffer.data(), n));
          try {
            while (auto packet = c.framer.next()) {
              ClientEvent event;
              event.kind = ClientEvent::Kind::packet;
              event.channel = channel;
              event.packet = std::move(*packet);
              push(std::move(event));
            }
          } catch (const ProtocolError& error) {
            beast::error_code ignored;
            c.socket.close(ignored);
            c.connected = false;
            return pushClosed(channel, error.what());
          }
          readData(channel);
        });
  }

  void writeData(DataChannel& c) {
    asio::async_write(c.socket, asio::buffer(c.writeQueue.front()),
                      [this, &c](beast::error_code ec, std::size_t) {
                        c.writeQueue.pop_front();
                        if (ec) {
                          c.writeQueue.clear();
                          return;
                        }
                        if (!c.writeQueue.empty()) writeData(c);
                      });
  }
};

ClientConnection::ClientConnection() : impl_(std::make_unique<Impl>()) {}

ClientConnection::~ClientConnection() = default;

// The name is resolved synchronously on the caller's thread. Connect and handshake each get the
// full timeout, and reading starts only after both succeed.
void ClientConnection::connectSignaling(const std::string& host, std::uint16_t port,
                                        std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  const std::string what = fmt::format("signaling connection to {}:{}", host, port);
  tcp::resolver resolver(s.io);
  auto endpoints = resolver.resolve(host, std::to_string(port));
  auto& lowest = beast::get_lowest_layer(s.ws);
  // The cancel is posted because the stream belongs to the I/O thread; awaitResult then waits for
  // the aborted connect's handler.
  auto cancel = [&s] { asio::post(s.io, [&s] { beast::get_lowest_layer(s.ws).cancel(); }); };
  std::promise<beast::error_code> connected;
  auto connectedResult = connected.get_future();
  lowest.async_connect(endpoints, [&connected](beast::error_code ec, const tcp::endpoint&) {
    connected.set_value(ec);
  });
  awaitResult(connectedResult, timeout, cancel, what);
  lowest.socket().set_option(tcp::no_delay(true));
  beast::error_code localError;
  beast::error_code remoteError;
  const auto local = lowest.socket().local_endpoint(localError);
  const auto remote = lowest.socket().remote_endpoint(remoteError);
  s.hostOnThisComputer = !localError && !remoteError &&
                         (remote.address().is_loopback() || remote.address() == local.address());
  // A larger message fails the read, which ends signaling with a closed event.
  s.ws.read_message_max(kMaxSignalingMessage);
  s.ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, "orvalith-client");
  }));
  std::promise<beast::error_code> handshake;
  auto handshakeResult = handshake.get_future();
  s.ws.async_handshake(fmt::format("{}:{}", host, port), "/",
                       [&handshake](beast::error_code ec) { handshake.set_value(ec); });
  awaitResult(handshakeResult, timeout, cancel, what);
  // wsConnected is set on the I/O thread. sendText lambdas posted after this one run after it, so
  // they are not dropped.
  asio::post(s.io, [&s] {
    s.wsConnected = true;
    s.readSignaling();
  });
}

void ClientConnection::connectData(ClientChannel channel, const std::string& host,
                                   std::uint16_t port, std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  Impl::DataChannel& c = s.data(channel);
  const std::string what = fmt::format("{} connection to {}:{}", channelName(channel), host, port);
  tcp::resolver resolver(s.io);
  auto endpoints = resolver.resolve(host, std::to_string(port));
  // Closing the socket aborts a pending async_connect, whose handler then sets the promise.
  auto cancel = [&s, &c] {
    asio::post(s.io, [&c] {
      beast::error_code ignored;
      c.socket.close(ignored);
    });
  };
  std::promise<beast::error_code> connected;
  auto connectedResult = connected.get_future();
  asio::async_connect(
      c.socket, endpoints,
      [&connected](beast::error_code ec, const tcp::endpoint&) { connected.set_value(ec); });
  awaitResult(connectedResult, timeout, cancel, what);
  c.socket.set_option(tcp::no_delay(true));
  asio::post(s.io, [&s, &c, channel] {
    c.connected = true;
    // The input channel is never read, so it produces no packet or closed events.
    if (channel != ClientChannel::input) s.readData(channel);
  });
}

void ClientConnection::sendText(std::string text) {
  Impl& s = *impl_;
  asio::post(s.io, [&s, text = std::move(text)]() mutable {
    if (!s.wsConnected) return;
    s.wsQueue.push_back(std::move(text));
    // A size of one means no write chain is running. Otherwise the running chain picks this text
    // up.
    if (s.wsQueue.size() == 1) s.writeSignaling();
  });
}

void ClientConnection::sendInput(std::vector<std::uint8_t> record) {
  Impl& s = *impl_;
  asio::post(s.io, [&s, record = std::move(record)]() mutable {
    if (!s.input.connected) return;
    s.input.writeQueue.push_back(std::move(record));
    if (s.input.writeQueue.size() == 1) s.writeData(s.input);
  });
}

std::optional<ClientEvent> ClientConnection::nextEvent(
    std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  std::unique_lock lock(s.mutex);
  // The predicate form skips spurious wakeups and returns false only if the deadline passes with
  // the deque still empty.
  if (!s.ready.wait_until(lock, deadline, [&s] { return !s.events.empty(); })) return std::nullopt;
  ClientEvent event = std::move(s.events.front());
  s.events.pop_front();
  return event;
}

void ClientConnection::closeSignaling(std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  // The promise sits in a shared_ptr because std::function needs copyable callables, and both the
  // posted lambda and closeDone hold it.
  auto promise = std::make_shared<std::promise<void>>();
  auto done = promise->get_future();
  asio::post(s.io, [&s, promise] {
    // If signaling is already down, the wait below ends at once.
    if (!s.wsConnected) return promise->set_value();
    s.wsConnected = false;
    s.closeDone = [promise] { promise->set_value(); };
    // A close must not overlap a write in flight; the write completion starts it then.
    if (s.wsQueue.empty()) s.startClose();
  });
  // On timeout the stream is cancelled, which aborts the pending write or close. The close handler
  // still sets the promise, and the wait continues until it does.
  if (done.wait_for(timeout) != std::future_status::ready) {
    asio::post(s.io, [&s] { beast::get_lowest_layer(s.ws).cancel(); });
    done.wait();
  }
}

// Read on the caller's thread, where connectSignaling wrote it.
bool ClientConnection::hostOnThisComputer() const { return impl_->hostOnThisComputer; }

}  // namespace orvalith
