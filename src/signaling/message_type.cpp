/*
 * Maps each message type to its wire string and its log name, and finds the type of an incoming
 * JSON text. One table holds all three per type and is indexed directly by the enum value.
 */
#include "signaling/message_type.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace orvalith {
namespace {

struct MessageTypeName {
  MessageType type;
  std::string_view wire;
  std::string_view caseName;
};

// Rows must stay in enum order: entry indexes the array by the enum's numeric value.
constexpr std::array<MessageTypeName, 17> kNames{{
    {MessageType::hello, "hello", "hello"},
    {MessageType::welcome, "welcome", "welcome"},
    {MessageType::windowListRequest, "window_list_request", "windowListRequest"},
    {MessageType::windowList, "window_list", "windowList"},
    {MessageType::streamStart, "stream_start", "streamStart"},
    {MessageType::streamSubscribe, "stream_subscribe", "streamSubscribe"},
    {MessageType::streamStarted, "stream_started", "streamStarted"},
    {MessageType::streamStop, "stream_stop", "streamStop"},
    {MessageType::streamUnsubscribe, "stream_unsubscribe", "streamUnsubscribe"},
    {MessageType::streamConfig, "stream_config", "streamConfig"},
    {MessageType::requestKeyframe, "request_keyframe", "requestKeyframe"},
    {MessageType::keyframeRequest, "keyframe_request", "keyframeRequest"},
    {MessageType::windowResize, "window_resize", "windowResize"},
    {MessageType::windowResized, "window_resized", "windowResized"},
    {MessageType::error, "error", "error"},
    {MessageType::ping, "ping", "ping"},
    {MessageType::pong, "pong", "pong"},
}};

const MessageTypeName& entry(MessageType type) { return kNames[static_cast<std::size_t>(type)]; }

}  // namespace

std::string_view wireString(MessageType type) { return entry(type).wire; }

std::string_view caseName(MessageType type) { return entry(type).caseName; }

// Parses the whole text just to read "type"; callers decode it again for the other members. The
// table is searched linearly, so matching is exact and case-sensitive.
std::optional<MessageType> parseMessageType(std::string_view bytes) {
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto type = json.find("type");
  if (type == json.end() || !type->is_string()) return std::nullopt;
  const auto& text = type->get_ref<const std::string&>();
  for (const auto& name : kNames) {
    if (name.wire == text) return name.type;
  }
  return std::nullopt;
}

}  // namespace orvalith
