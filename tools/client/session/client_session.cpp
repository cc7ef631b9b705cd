/*
 * Drives the signaling request/answer steps over a ClientConnection. Each step sends a message,
 * then awaitMessageUntil pulls events through nextEvent until the answer type appears. Events that
 * don't match are either handed to a callback or parked in kept_, which nextEvent serves first, so
 * later steps and callers still see them in arrival order. sayHello must succeed before
 * connectData, since it stores the welcome that names the data ports.
 */
#include "session/client_session.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>

namespace orvalith {

std::string messageTypeOf(std::string_view text) {
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
  // texts like "pong" give an empty type.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return {};
  const auto type = json.find("type");
  return type != json.end() && type->is_string() ? type->get<std::string>() : std::string();
}

ClientSession::ClientSession(std::string host, std::uint16_t signalingPort,
                             std::chrono::milliseconds timeout, std::string deviceType)
    : host_(std::move(host)),
      signalingPort_(signalingPort),
      timeout_(timeout),
      deviceType_(std::move(deviceType)) {}

WelcomeMessage ClientSession::sayHello() {
  // connectSignaling posts the flag that enables sending before send posts the hello, so the hello
  // is not dropped.
  connection_.connectSignaling(host_, signalingPort_, timeout_);
  HelloMessage hello;
  hello.protocolVersion = 1;
  hello.clientName = "orvalith-client";
  hello.clientVersion = "0.1.0";
  hello.deviceType = deviceType_;
  send(hello);
  const std::string text = awaitMessage("welcome");
  auto welcome = decodeMessage<WelcomeMessage>(text);
  if (!welcome) throw SessionError(fmt::format("malformed welcome: {}", text));
  welcome_ = *welcome;
  return *welcome;
}

std::optional<WelcomeMessage> ClientSession::approval(
    std::chrono::steady_clock::time_point deadline) {
  // The host sends a new welcome once its user allows this device.
  while (const auto text = awaitMessageUntil("welcome", deadline)) {
    const auto welcome = decodeMessage<WelcomeMessage>(*text);
    // Malformed welcomes and ones still asking for approval are skipped, and waiting goes on until
    // the deadline.
    if (!welcome || welcome->requiresAuth) continue;
    welcome_ = *welcome;
    return welcome;
  }
  return std::nullopt;
}

WelcomeMessage ClientSession::hello(std::ostream& notices) {
  const WelcomeMessage welcome = sayHello();
  if (!welcome.requiresAuth) return welcome;
  fmt::print(notices,
             "\"{}\" asks its user to approve this device: allow it there (tray panel, or "
             "orvalith-host --approve with this computer's address); waiting up to {} min\n",
             welcome.hostName, kApprovalWait.count());
  if (auto approved = approval(std::chrono::steady_clock::now() + kApprovalWait)) {
    return *approved;
  }
  throw SessionError(fmt::format("\"{}\" did not approve this device within {} min",
                                 welcome.hostName, kApprovalWait.count()));
}

void ClientSession::connectData(ClientChannel channel, std::optional<std::uint16_t> overridePort) {
  if (!welcome_) throw SessionError("a data channel needs the welcome first");
  // A 32-bit port lets a welcome value above 65535 be caught before narrowing; for example, 70000
  // throws instead of becoming 4464. An override port replaces the welcome's.
  std::uint32_t port = welcome_->videoPort;
  if (channel == ClientChannel::audio) port = welcome_->audioPort;
  if (channel == ClientChannel::input) port = welcome_->inputPort;
  if (overridePort) port = *overridePort;
  if (port == 0 || port > 65535) {
    throw SessionError(fmt::format("welcome names {} port {}", channelName(channel), port));
  }
  connection_.connectData(channel, host_, static_cast<std::uint16_t>(port), timeout_);
}

std::vector<WindowInfo> ClientSession::requestWindowList() {
  connection_.sendText(R"({"type":"window_list_request"})");
  const std::string text = awaitMessage("window_list");
  auto list = decodeMessage<WindowListMessage>(text);
  if (!list) throw SessionError("malformed window_list");
  return std::move(list->windows);
}

StreamStartedMessage ClientSession::startStream(std::uint32_t windowId) {
  StreamStartMessage start;
  start.windowId = windowId;
  send(start);
  // failOnError makes an "error" answer, such as one for an unknown window, throw instead of being
  // kept.
  const std::string text = awaitMessage("stream_started", true);
  auto started = decodeMessage<StreamStartedMessage>(text);
  if (!started) throw SessionError(fmt::format("malformed stream_started: {}", text));
  if (started->windowId != windowId) {
    throw SessionError(
        fmt::format("stream_started names window {}, requested {}", started->windowId, windowId));
  }
  return *started;
}

bool ClientSession::stopStream(std::uint8_t streamId,
                               const std::function<void(ClientEvent&)>& onOther) {
  StreamStopMessage stop;
  stop.streamId = streamId;
  send(stop);
  // The confirmation has no "type" field, so it is matched by its whole text.
  const std::string expected = streamStoppedText(streamId);
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // Kept events come first. Every event other than the confirmation or a signaling close goes to
  // onOther, and none is kept.
  while (auto event = nextEvent(deadline)) {
    if (event->kind == ClientEvent::Kind::message && event->text == expected) return true;
    if (event->kind == ClientEvent::Kind::closed && event->channel == ClientChannel::signaling) {
      return false;
    }
    onOther(*event);
  }
  return false;
}

std::optional<ClientEvent> ClientSession::nextEvent(
    std::chrono::steady_clock::time_point deadline) {
  if (!kept_.empty()) {
    ClientEvent event = std::move(kept_.front());
    kept_.pop_front();
    return event;
  }
  return connection_.nextEvent(deadline);
}

std::string ClientSession::awaitMessage(std::string_view type, bool failOnError,
                                        const std::function<void(ClientEvent&)>& onOther) {
  if (auto text = awaitMessageUntil(type, std::chrono::steady_clock::now() + timeout_, failOnError,
                                    onOther)) {
    return std::move(*text);
  }
  throw SessionError(fmt::format("no \"{}\" from the host within {} ms", type, timeout_.count()));
}

std::optional<std::string> ClientSession::awaitMessageUntil(
    std::string_view type, std::chrono::steady_clock::time_point deadline, bool failOnError,
    const std::function<void(ClientEvent&)>& onOther) {
  std::deque<ClientEvent> skipped;
  // Skipped events return to kept_ on every exit. For example, kept_ [C] with skipped [A, B]
  // becomes [A, B, C].
  auto keepSkipped = [&] {
    // What was set aside goes back in front of anything kept before, in arrival order.
    for (auto it = skipped.rbegin(); it != skipped.rend(); ++it) kept_.push_front(std::move(*it));
  };
  while (true) {
    auto event = nextEvent(deadline);
    if (!event) {
      keepSkipped();
      return std::nullopt;
    }
    if (event->channel == ClientChannel::signaling) {
      if (event->kind == ClientEvent::Kind::closed) {
        keepSkipped();
        throw SessionError(fmt::format("signaling connection closed while waiting for \"{}\": {}",
                                       type, event->reason));
      }
      const std::string eventType = messageTypeOf(event->text);
      if (eventType == type) {
        keepSkipped();
        return std::move(event->text);
      }
      // Without failOnError an "error" message counts as any other event and is kept or handed on.
      if (failOnError && eventType == "error") {
        keepSkipped();
        const auto error = decodeMessage<ErrorMessage>(event->text);
        throw SessionError(error ? fmt::format("host error {}: {}", error->code, error->message)
                                 : fmt::format("host error: {}", event->text));
      }
    }
    // When onOther is given, it takes every non-matching event and nothing is kept.
    if (onOther) {
      onOther(*event);
    } else {
      skipped.push_back(std::move(*event));
    }
  }
}

}  // namespace orvalith
