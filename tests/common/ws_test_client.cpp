/*
 * Runs a Beast WebSocket client on an I/O thread of its own. The constructor connects and
 * handshakes on the calling thread, then starts a read loop that queues every message while a
 * callback records pongs and counts pings. Callers on other threads post their writes and pings to
 * the I/O thread and block until each finishes. They wait on one mutex and condition variable for
 * queued messages, pongs, pings or the end of the connection.
 */
#include "ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace orvalith::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct WsTestClient::State {
  asio::io_context context;
  // Keeps run() going after the read loop stops on a closed connection, so posted writes still run
  // and report their error instead of leaving onLoop blocked forever. The destructor resets it so
  // the thread can end.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  websocket::stream<beast::tcp_stream> ws{context};
  beast::flat_buffer buffer;  // I/O thread only
  std::thread thread;

  mutable std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  bool ended = false;
  bool lastText = false;
  std::deque<std::pair<std::string, bool>> messages;  // with whether it came as text
  std::deque<std::string> pongs;
  std::size_t pings = 0;

  // I/O thread: reads until the connection ends; Beast answers pings during reads.
  void readLoop() {
    // Only one read is pending at a time. An error marks the end and stops the loop; otherwise the
    // buffer is emptied before the next read so messages do not run together.
    ws.async_read(buffer, [this](beast::error_code error, std::size_t) {
      {
        std::lock_guard lock(mutex);
        if (error) {
          ended = true;
        } else {
          messages.emplace_back(beast::buffers_to_string(buffer.data()), ws.got_text());
        }
      }
      changed.notify_all();
      if (error) return;
      buffer.consume(buffer.size());
      readLoop();
    });
  }

  // Runs `start(done)` on the I/O thread and waits for it to call `done` with the outcome.
  template <typename Start>
  void onLoop(Start start) {
    std::promise<beast::error_code> result;
    asio::post(context, [&] { start([&](beast::error_code error) { result.set_value(error); }); });
    // Capturing by reference holds because this thread blocks on the future until the handler has
    // run.
    if (const auto error = result.get_future().get()) throw boost::system::system_error(error);
  }

  void write(std::string_view bytes, bool text) {
    onLoop([&](auto done) {
      ws.text(text);
      ws.async_write(asio::buffer(bytes.data(), bytes.size()),
                     [done](beast::error_code error, std::size_t) { done(error); });
    });
  }

  template <typename Ready>
  bool waitUntil(Ready ready, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    // The end also wakes the wait, but the result is ready() itself. Messages queued before the
    // end still come out, while an empty queue after the end returns at once rather than after the
    // timeout.
    return changed.wait_for(lock, timeout, [&] { return ready() || ended; }) && ready();
  }
};

WsTestClient::WsTestClient(std::uint16_t port, std::string path, std::string address)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  beast::get_lowest_layer(s.ws).expires_after(std::chrono::seconds(5));
  beast::get_lowest_layer(s.ws).connect(tcp::endpoint(asio::ip::make_address(address), port));
  // The 5-second limit covers only the connect; leaving it set would time out the later reads.
  beast::get_lowest_layer(s.ws).expires_never();
  s.ws.handshake(address + ":" + std::to_string(port), path);
  s.ws.control_callback([&s](websocket::frame_type kind, beast::string_view payload) {
    {
      std::lock_guard lock(s.mutex);
      if (kind == websocket::frame_type::pong) s.pongs.emplace_back(payload);
      if (kind == websocket::frame_type::ping) ++s.pings;
    }
    s.changed.notify_all();
  });
  s.readLoop();
  s.thread = std::thread([&s] { s.context.run(); });
}

WsTestClient::~WsTestClient() {
  auto& s = *state_;
  asio::post(s.context, [&s] {
    beast::error_code ignored;
    // Closing the socket fails the pending read, which ends the loop. With the guard reset, run()
    // then returns and the join completes.
    beast::get_lowest_layer(s.ws).socket().close(ignored);
  });
  s.work.reset();
  s.thread.join();
}

void WsTestClient::sendText(std::string_view text) { state_->write(text, true); }

void WsTestClient::sendBinary(std::string_view bytes) { state_->write(bytes, false); }

void WsTestClient::sendPing(std::string_view payload) {
  auto& s = *state_;
  s.onLoop([&](auto done) {
    s.ws.async_ping(websocket::ping_data(payload.data(), payload.size()), done);
  });
}

std::optional<std::string> WsTestClient::read(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  if (!s.waitUntil([&] { return !s.messages.empty(); }, timeout)) return std::nullopt;
  std::lock_guard lock(s.mutex);
  auto [message, text] = std::move(s.messages.front());
  s.messages.pop_front();
  s.lastText = text;
  return std::move(message);
}

std::optional<std::string> WsTestClient::readPong(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  if (!s.waitUntil([&] { return !s.pongs.empty(); }, timeout)) return std::nullopt;
  std::lock_guard lock(s.mutex);
  std::string pong = std::move(s.pongs.front());
  s.pongs.pop_front();
  return pong;
}

bool WsTestClient::waitPinged(std::size_t count, std::chrono::milliseconds timeout) {
  auto& s = *state_;
  return s.waitUntil([&] { return s.pings >= count; }, timeout);
}

bool WsTestClient::waitClosed(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&] { return s.ended; });
}

bool WsTestClient::lastMessageWasText() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastText;
}

}  // namespace orvalith::testing
