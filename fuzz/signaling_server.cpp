// The signaling server's message handling, without sockets: the input is a sequence of messages
// separated by zero bytes (which no JSON text contains), handed one by one to `handleMessage` of
// a fresh server whose hooks record every call. Each message must produce exactly the answers and
// hook calls its type and record call for, and stream ids must count on from 1.

#include "signaling/signaling_server.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "signaling/message_codec.h"
#include "signaling/message_type.h"

namespace orvalith {
namespace {

// Caps each input at 32 messages; any bytes after the 32nd message are never handled.
constexpr std::size_t kMaxMessages = 32;
// The same name is checked twice in the welcome: once decoded, and once in the raw text with the
// slash escaped.
constexpr std::string_view kHostName = "fuzz/host";  // a "/" to see the escaped welcome

// The windows the engine reports whenever the client asks.
std::vector<WindowInfo> windowList() {
  // checkMessage expects a stream_started for window 77 to carry 640x480, but only once this list
  // has been requested in the same input.
  WindowInfo wide;
  wide.id = 77;
  wide.title = "a/b";
  wide.width = 640;
  wide.height = 480;
  // A negative width: checkMessage expects a stream_started for window 5 to report width 0 and
  // height 20.
  WindowInfo negative;
  negative.id = 5;
  negative.width = -10;
  negative.height = 20;
  return {wide, negative};
}

// A record of everything the server did for one message; the loop below replaces it with a fresh
// one before each message.
struct Calls {
  std::vector<std::string> replies;
  int windowListRequests = 0;
  struct Start {
    std::uint32_t windowId;
    std::uint8_t streamId;
    // The decoded request the server hands to onStreamStart; checkMessage compares its window and
    // stream ids with the message's.
    std::optional<StreamStartMessage> message;
  };
  std::vector<Start> starts;
  std::vector<std::uint8_t> stops;
  std::vector<std::uint8_t> keyframes;
  struct Resize {
    std::uint8_t streamId;
    std::uint32_t windowId, width, height;
  };
  std::vector<Resize> resizes;

  // True when the server neither replied nor called any hook, which is what every rejected or
  // send-only message must leave.
  bool none() const {
    return replies.empty() && windowListRequests == 0 && starts.empty() && stops.empty() &&
           keyframes.empty() && resizes.empty();
  }
};

EventLoopGroup& group() {
  // A function-local static, built on first use and shared by every input the fuzzer runs.
  static EventLoopGroup instance(1);  // never runs anything: no socket is opened
  return instance;
}

// Parses the message's type itself and checks the recorded calls against what that type needs.
// nextStreamId advances only when a stream start is accepted. windowListKnown decides which window
// sizes a stream_started must carry.
void checkMessage(const Calls& calls, std::string_view message, std::uint8_t& nextStreamId,
                  bool windowListKnown) {
  const auto type = parseMessageType(message);
  // A message whose type cannot be read must cause no reply and no hook call.
  if (!type) {
    FUZZ_CHECK(calls.none());
    return;
  }
  switch (*type) {
    case MessageType::hello: {
      // Exactly one reply: a welcome with the configured host name and video port 9944.
      FUZZ_CHECK(calls.replies.size() == 1);
      const auto welcome = decodeMessage<WelcomeMessage>(calls.replies[0]);
      FUZZ_CHECK(welcome && welcome->hostName == kHostName && welcome->videoPort == 9944);
      FUZZ_CHECK(calls.replies[0].find(R"("fuzz\/host")") != std::string::npos);
      FUZZ_CHECK(calls.starts.empty() && calls.stops.empty() && calls.windowListRequests == 0);
      break;
    }
    case MessageType::windowListRequest:
      // The list goes out through the hook's completion, not through `reply`, so no reply is
      // recorded.
      FUZZ_CHECK(calls.windowListRequests == 1 && calls.replies.empty());
      break;
    case MessageType::streamStart:
    case MessageType::streamSubscribe: {
      // Start and subscribe decode as the same message; one that fails to decode must leave no
      // trace.
      const auto request = decodeMessage<StreamStartMessage>(message);
      if (!request) {
        FUZZ_CHECK(calls.none());
        break;
      }
      FUZZ_CHECK(calls.replies.size() == 1 && calls.starts.size() == 1);
      const auto started = decodeMessage<StreamStartedMessage>(calls.replies[0]);
      FUZZ_CHECK(started && started->type == "stream_started" && started->codec == "h264");
      // The stream id comes from the server's own counter, not from the request; the request's id
      // only reaches the hook inside `message`.
      FUZZ_CHECK(started->windowId == request->windowId && started->streamId == nextStreamId);
      std::uint32_t width = 0, height = 0;
      // Example: after a list request, a start for window 77 expects 640x480 and one for window 5
      // expects 0x20; any other id, or no list yet, expects 0x0.
      if (windowListKnown && request->windowId == 77) width = 640, height = 480;
      if (windowListKnown && request->windowId == 5) width = 0, height = 20;
      FUZZ_CHECK(started->width == width && started->height == height);
      const auto& start = calls.starts[0];
      FUZZ_CHECK(start.windowId == request->windowId && start.streamId == nextStreamId);
      FUZZ_CHECK(start.message && start.message->windowId == request->windowId &&
                 start.message->streamId == request->streamId);
      ++nextStreamId;  // wraps after 255 to 0
      break;
    }
    case MessageType::streamStop:
    case MessageType::streamUnsubscribe: {
      const auto request = decodeMessage<StreamStopMessage>(message);
      // A stop that decodes but carries no stream id is dropped like an undecodable one.
      if (!request || !request->streamId) {
        FUZZ_CHECK(calls.none());
        break;
      }
      FUZZ_CHECK(calls.stops.size() == 1 && calls.stops[0] == *request->streamId);
      // The single reply must be exactly the stopped text for that id.
      FUZZ_CHECK(calls.replies.size() == 1 &&
                 calls.replies[0] == streamStoppedText(*request->streamId));
      break;
    }
    case MessageType::requestKeyframe:
    case MessageType::keyframeRequest: {
      const auto request = decodeMessage<KeyframeRequestMessage>(message);
      // A keyframe request reaches only the hook; it is never answered.
      if (!request || !request->streamId) {
        FUZZ_CHECK(calls.none());
        break;
      }
      FUZZ_CHECK(calls.keyframes.size() == 1 && calls.keyframes[0] == *request->streamId);
      FUZZ_CHECK(calls.replies.empty());
      break;
    }
    case MessageType::windowResize: {
      const auto request = decodeMessage<WindowResizeMessage>(message);
      if (!request) {
        FUZZ_CHECK(calls.none());
        break;
      }
      FUZZ_CHECK(calls.resizes.size() == 1 && calls.replies.empty());
      const auto& resize = calls.resizes[0];
      // A resize without a stream id goes to stream 1.
      FUZZ_CHECK(resize.streamId == request->streamId.value_or(1));
      FUZZ_CHECK(resize.windowId == request->windowId && resize.width == request->width &&
                 resize.height == request->height);
      break;
    }
    case MessageType::ping:
      // The pong must equal kPongText byte for byte and be 15 bytes long.
      FUZZ_CHECK(calls.replies.size() == 1 && calls.replies[0] == kPongText);
      FUZZ_CHECK(calls.replies[0].size() == 15);
      break;
    // Types the server only sends: receiving one must change nothing.
    case MessageType::welcome:
    case MessageType::windowList:
    case MessageType::streamStarted:
    case MessageType::streamConfig:
    case MessageType::windowResized:
    case MessageType::error:
    case MessageType::pong:
      FUZZ_CHECK(calls.none());
      break;
  }
  // Whatever the branch above checked, only these six types may ever produce a reply.
  if (*type != MessageType::hello && *type != MessageType::streamStart &&
      *type != MessageType::streamSubscribe && *type != MessageType::streamStop &&
      *type != MessageType::streamUnsubscribe && *type != MessageType::ping) {
    FUZZ_CHECK(calls.replies.empty());
  }
}

}  // namespace
}  // namespace orvalith

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvalith;
  SignalingServer::Options options;
  options.port = 0;
  options.hostName = std::string(kHostName);
  // A fresh server for each input, so the stream counter and the remembered window list start over
  // every time.
  const auto server = std::make_shared<SignalingServer>(group(), options);

  Calls calls;
  server->onWindowListRequest = [&](SignalingServer::WindowListCompletion completion) {
    ++calls.windowListRequests;
    // The completion runs before the hook returns, so the server holds the list by the time
    // handleMessage is done.
    completion(windowList());  // no connection is active: sent nowhere, but remembered
  };
  server->onStreamStart = [&](std::uint32_t windowId, std::uint8_t streamId,
                              std::optional<StreamStartMessage> message) {
    calls.starts.push_back({windowId, streamId, std::move(message)});
  };
  server->onStreamStop = [&](std::uint8_t streamId) { calls.stops.push_back(streamId); };
  server->onKeyframeRequest = [&](std::uint8_t streamId) { calls.keyframes.push_back(streamId); };
  server->onWindowResize = [&](std::uint8_t streamId, std::uint32_t windowId, std::uint32_t width,
                               std::uint32_t height) {
    calls.resizes.push_back({streamId, windowId, width, height});
  };
  const SignalingServer::Reply reply = [&](std::string text) {
    calls.replies.push_back(std::move(text));
  };

  // The first accepted stream start of an input must get stream id 1.
  std::uint8_t nextStreamId = 1;
  bool windowListKnown = false;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // Splits on zero bytes. Example: "a\0\0b" gives "a", an empty message, then "b"; "a\0" gives
  // only "a", because the rest is then empty and the loop stops.
  for (std::size_t count = 0; count < kMaxMessages && !rest.empty(); ++count) {
    const std::size_t end = rest.find('\0');
    const std::string_view message = rest.substr(0, end);
    // Without another zero byte, the whole rest is the last message.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    // Reset so that checkMessage sees only this message's calls.
    calls = Calls();
    // The server gets no connection; its replies reach the record only through `reply`.
    server->handleMessage(nullptr, message, reply);
    checkMessage(calls, message, nextStreamId, windowListKnown);
    // A list request must leave the server holding exactly the engine's list, and from then on
    // sizes come from it.
    if (calls.windowListRequests > 0) {
      windowListKnown = true;
      FUZZ_CHECK(server->lastWindowList() == windowList());
    }
  }
  return 0;
}
