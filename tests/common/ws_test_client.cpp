#include "ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <stdexcept>

namespace orvalith::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct WsTestClient::State {
  asio::io_context context;
  websocket::stream<beast::tcp_stream> ws{context};
  beast::flat_buffer buffer;
  bool reading = false;
  bool ended = false;
  bool lastText = false;
  std::deque<std::string> messages;
  std::deque<std::string> pongs;

  void startRead() {
    if (reading || ended) return;
    reading = true;
    buffer.consume(buffer.size());
    ws.async_read(buffer, [this](beast::error_code error, std::size_t) {
      reading = false;
      if (error) {
        ended = true;
        return;
      }
      lastText = ws.got_text();
      messages.push_back(beast::buffers_to_string(buffer.data()));
    });
  }

  template <typename Ready>
  void runUntil(Ready ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready() && !ended) {
      startRead();
      context.restart();
      if (context.run_one_until(deadline) == 0) break;
    }
  }
};

WsTestClient::WsTestClient(std::uint16_t port, std::string path, std::string address)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  beast::get_lowest_layer(s.ws).expires_after(std::chrono::seconds(5));
  beast::get_lowest_layer(s.ws).connect(tcp::endpoint(asio::ip::make_address(address), port));
  beast::get_lowest_layer(s.ws).expires_never();
  s.ws.handshake(address + ":" + std::to_string(port), path);
  s.ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) state_->pongs.emplace_back(payload);
  });
}

WsTestClient::~WsTestClient() {
  beast::error_code ignored;
  beast::get_lowest_layer(state_->ws).socket().close(ignored);
}

void WsTestClient::sendText(std::string_view text) {
  state_->ws.text(true);
  state_->ws.write(asio::buffer(text.data(), text.size()));
}

void WsTestClient::sendBinary(std::string_view bytes) {
  state_->ws.binary(true);
  state_->ws.write(asio::buffer(bytes.data(), bytes.size()));
}

void WsTestClient::sendPing(std::string_view payload) {
  state_->ws.ping(websocket::ping_data(payload.data(), payload.size()));
}

std::optional<std::string> WsTestClient::read(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  s.runUntil([&] { return !s.messages.empty(); }, timeout);
  if (s.messages.empty()) return std::nullopt;
  std::string message = std::move(s.messages.front());
  s.messages.pop_front();
  return message;
}

std::optional<std::string> WsTestClient::readPong(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  s.runUntil([&] { return !s.pongs.empty(); }, timeout);
  if (s.pongs.empty()) return std::nullopt;
  std::string pong = std::move(s.pongs.front());
  s.pongs.pop_front();
  return pong;
}

bool WsTestClient::waitClosed(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  s.runUntil([] { return false; }, timeout);
  return s.ended;
}

bool WsTestClient::lastMessageWasText() const { return state_->lastText; }

}  // namespace orvalith::testing
