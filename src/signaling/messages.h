/*
 * Declares the signaling records with their defaults. A default is what goes out when the host
 * leaves a member unset and what a decoded record keeps when an optional or keep-default member is
 * absent. The type member is read from the wire like any other string and not checked, so an alias
 * such as "keyframe_request" ends up there.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signaling/window_info.h"

namespace orvalith {

// The records of the signaling channel. Members are in the order they are written on the wire.

struct HelloMessage {
  std::string type = "hello";
  // Required on input despite the default: a hello without it fails to decode.
  std::uint32_t protocolVersion = 0;
  std::string clientName;
  std::string clientVersion;
  std::string deviceType;
};

struct WelcomeMessage {
  std::string type = "welcome";
  // Apart from hostName and requiresAuth, which the server sets, these defaults are what every
  // welcome carries.
  std::string hostName = "Linux Host";
  std::string hostVersion = "0.1.0";
  std::uint32_t videoPort = 9944;
  std::uint32_t audioPort = 9945;
  std::uint32_t inputPort = 9946;
  std::string protocol = "tcp";
  std::vector<std::string> supportedCodecs = {"h264"};
  bool requiresAuth = false;
};

struct WindowListMessage {
  std::string type = "window_list";
  std::vector<WindowInfo> windows;
};

struct StreamStartMessage {
  std::string type = "stream_start";
  std::uint32_t windowId = 0;
  // A proposed id; the server assigns its own and does not read this one.
  std::optional<std::uint8_t> streamId;
};

struct StreamStartedMessage {
  std::string type = "stream_started";
  std::uint32_t windowId = 0;
  std::uint8_t streamId = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Differs from the codec name in stream_config below.
  std::string codec = "h264";
};

struct StreamStopMessage {
  std::string type = "stream_stop";
  // The server stops a stream only when streamId is present; windowId is not used by it.
  std::optional<std::uint8_t> streamId;
  std::optional<std::uint32_t> windowId;
};

struct StreamConfigMessage {
  std::string type = "stream_config";
  std::uint32_t windowId = 0;
  std::uint8_t streamId = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string codec = "video/avc";
  std::string sps;  // Base64 of the NAL unit without start code
  std::string pps;
  std::uint32_t targetBitrate = 0;  // kbit/s
  std::uint32_t targetFps = 0;
};

struct KeyframeRequestMessage {
  std::string type = "request_keyframe";
  std::optional<std::uint8_t> streamId;
};

struct WindowResizeMessage {
  std::string type = "window_resize";
  // When absent the server uses stream 1.
  std::optional<std::uint8_t> streamId;
  std::uint32_t windowId = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowResizedMessage {
  std::string type = "window_resized";
  // Required here, unlike in the resize request.
  std::uint8_t streamId = 0;
  std::uint32_t windowId = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool success = false;
};

struct ErrorMessage {
  std::string type = "error";
  std::uint32_t code = 0;
  std::string message;
};

// The two texts the host writes by hand.
inline constexpr std::string_view kPongText = R"({"type":"pong"})";
// Formatted by hand in message_codec.cpp instead of through the record tables.
std::string streamStoppedText(std::uint8_t streamId);

}  // namespace orvalith
