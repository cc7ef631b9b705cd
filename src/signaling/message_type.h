#pragma once

#include <optional>
#include <string_view>

namespace orvalith {

enum class MessageType {
  hello,
  welcome,
  windowListRequest,
  windowList,
  streamStart,
  streamSubscribe,
  streamStarted,
  streamStop,
  streamUnsubscribe,
  streamConfig,
  requestKeyframe,
  keyframeRequest,
  windowResize,
  windowResized,
  error,
  ping,
  pong,
};

// The exact "type" string on the wire, e.g. "window_list_request".
std::string_view wireString(MessageType type);
// The case name used in log lines, e.g. "windowListRequest".
std::string_view caseName(MessageType type);

// The type of a JSON message: none unless the bytes are a JSON object whose "type" member is a
// string equal (case-sensitively) to one of the wire strings.
std::optional<MessageType> parseMessageType(std::string_view bytes);

}  // namespace orvalith
