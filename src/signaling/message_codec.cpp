#include "signaling/message_codec.h"

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <nlohmann/json.hpp>
#include <utility>

namespace orvalith {
namespace {

using Json = nlohmann::ordered_json;

template <std::integral T>
std::optional<T> readInteger(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (!std::in_range<T>(number)) return std::nullopt;
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (!std::in_range<T>(number)) return std::nullopt;
    return static_cast<T>(number);
  }
  if (value.is_number_float()) {
    // 30.0 is a whole number and fits; 30.5 is a fraction and does not.
    const double number = value.get<double>();
    if (!std::isfinite(number) || number != std::trunc(number) || std::abs(number) > 9.0e18) {
      return std::nullopt;
    }
    const auto whole = static_cast<std::int64_t>(number);
    if (!std::in_range<T>(whole)) return std::nullopt;
    return static_cast<T>(whole);
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> readValue(const Json& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
  } else if constexpr (std::integral<T>) {
    return readInteger<T>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const auto& item : value) {
      if (!item.is_string()) return std::nullopt;
      items.push_back(item.get<std::string>());
    }
    return items;
  } else {
    static_assert(sizeof(T) == 0, "no reader for this type");
  }
}

// Reads the members of one JSON object; the first failure sticks.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& object) : object_(object), ok_(object.is_object()) {}

  template <typename T>
  void required(const char* key, T& out) {
    if (!ok_) return;
    const auto member = object_.find(key);
    if (member == object_.end() || member->is_null()) {
      ok_ = false;
      return;
    }
    auto value = readValue<T>(*member);
    if (!value) {
      ok_ = false;
      return;
    }
    out = std::move(*value);
  }

  template <typename T>
  void optional(const char* key, std::optional<T>& out) {
    out.reset();
    if (!ok_) return;
    const auto member = object_.find(key);
    if (member == object_.end() || member->is_null()) return;
    out = readValue<T>(*member);
    if (!out) ok_ = false;
  }

  // An optional member with a default when absent.
  template <typename T>
  void optional(const char* key, T& out, T fallback) {
    std::optional<T> value;
    optional(key, value);
    out = value ? std::move(*value) : std::move(fallback);
  }

  const Json& object() const { return object_; }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

 private:
  const Json& object_;
  bool ok_;
};

template <typename T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

Json toJson(const WindowInfo& window) {
  return Json{{"id", window.id},
              {"title", window.title},
              {"processName", window.processName},
              {"className", window.className},
              {"x", window.x},
              {"y", window.y},
              {"width", window.width},
              {"height", window.height},
              {"isMinimized", window.isMinimized},
              {"isMaximized", false},
              {"isVisible", window.isVisible},
              {"iconBase64", window.iconBase64}};
}

bool fromJson(const Json& json, WindowInfo& window) {
  ObjectReader read(json);
  read.required("id", window.id);
  read.required("title", window.title);
  read.required("processName", window.processName);
  read.optional("className", window.className, std::string());
  read.required("x", window.x);
  read.required("y", window.y);
  read.required("width", window.width);
  read.required("height", window.height);
  read.required("isMinimized", window.isMinimized);
  read.required("isVisible", window.isVisible);
  read.optional("iconBase64", window.iconBase64, std::string());
  return read.ok();
}

Json toJson(const HelloMessage& m) {
  return Json{{"type", m.type},
              {"protocolVersion", m.protocolVersion},
              {"clientName", m.clientName},
              {"clientVersion", m.clientVersion},
              {"deviceType", m.deviceType}};
}

bool fromJson(const Json& json, HelloMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.required("protocolVersion", m.protocolVersion);
  read.required("clientName", m.clientName);
  read.required("clientVersion", m.clientVersion);
  read.required("deviceType", m.deviceType);
  return read.ok();
}

Json toJson(const WelcomeMessage& m) {
  return Json{{"type", m.type},
              {"hostName", m.hostName},
              {"hostVersion", m.hostVersion},
              {"videoPort", m.videoPort},
              {"audioPort", m.audioPort},
              {"inputPort", m.inputPort},
              {"protocol", m.protocol},
              {"supportedCodecs", m.supportedCodecs},
              {"requiresAuth", m.requiresAuth}};
}

bool fromJson(const Json& json, WelcomeMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.required("hostName", m.hostName);
  read.required("hostVersion", m.hostVersion);
  read.required("videoPort", m.videoPort);
  read.required("audioPort", m.audioPort);
  read.required("inputPort", m.inputPort);
  read.required("protocol", m.protocol);
  read.required("supportedCodecs", m.supportedCodecs);
  read.required("requiresAuth", m.requiresAuth);
  return read.ok();
}

Json toJson(const WindowListMessage& m) {
  Json windows = Json::array();
  for (const auto& window : m.windows) windows.push_back(toJson(window));
  return Json{{"type", m.type}, {"windows", std::move(windows)}};
}

bool fromJson(const Json& json, WindowListMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  if (!read.ok()) return false;
  const auto windows = json.find("windows");
  if (windows == json.end() || !windows->is_array()) return false;
  m.windows.clear();
  for (const auto& item : *windows) {
    WindowInfo window;
    if (!fromJson(item, window)) return false;
    m.windows.push_back(std::move(window));
  }
  return true;
}

Json toJson(const StreamStartMessage& m) {
  Json json{{"type", m.type}, {"windowId", m.windowId}};
  putOptional(json, "streamId", m.streamId);
  return json;
}

bool fromJson(const Json& json, StreamStartMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.required("windowId", m.windowId);
  read.optional("streamId", m.streamId);
  return read.ok();
}

Json toJson(const StreamStartedMessage& m) {
  return Json{{"type", m.type},   {"windowId", m.windowId}, {"streamId", m.streamId},
              {"width", m.width}, {"height", m.height},     {"codec", m.codec}};
}

bool fromJson(const Json& json, StreamStartedMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.required("windowId", m.windowId);
  read.required("streamId", m.streamId);
  read.required("width", m.width);
  read.required("height", m.height);
  read.required("codec", m.codec);
  return read.ok();
}

Json toJson(const StreamStopMessage& m) {
  Json json{{"type", m.type}};
  putOptional(json, "streamId", m.streamId);
  putOptional(json, "windowId", m.windowId);
  return json;
}

bool fromJson(const Json& json, StreamStopMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.optional("streamId", m.streamId);
  read.optional("windowId", m.windowId);
  return read.ok();
}

Json toJson(const StreamConfigMessage& m) {
  return Json{{"type", m.type},
              {"windowId", m.windowId},
              {"streamId", m.streamId},
              {"width", m.width},
              {"height", m.height},
              {"codec", m.codec},
              {"sps", m.sps},
              {"pps", m.pps},
              {"targetBitrate", m.targetBitrate},
              {"targetFps", m.targetFps}};
}

bool fromJson(const Json& json, StreamConfigMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.required("windowId", m.windowId);
  read.required("streamId", m.streamId);
  read.required("width", m.width);
  read.required("height", m.height);
  read.required("codec", m.codec);
  read.required("sps", m.sps);
  read.required("pps", m.pps);
  read.required("targetBitrate", m.targetBitrate);
  read.required("targetFps", m.targetFps);
  return read.ok();
}

Json toJson(const KeyframeRequestMessage& m) {
  Json json{{"type", m.type}};
  putOptional(json, "streamId", m.streamId);
  return json;
}

bool fromJson(const Json& json, KeyframeRequestMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.optional("streamId", m.streamId);
  return read.ok();
}

Json toJson(const WindowResizeMessage& m) {
  Json json{{"type", m.type}};
  putOptional(json, "streamId", m.streamId);
  json["windowId"] = m.windowId;
  json["width"] = m.width;
  json["height"] = m.height;
  return json;
}

bool fromJson(const Json& json, WindowResizeMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.optional("streamId", m.streamId);
  read.required("windowId", m.windowId);
  read.required("width", m.width);
  read.required("height", m.height);
  return read.ok();
}

Json toJson(const WindowResizedMessage& m) {
  return Json{{"type", m.type},   {"streamId", m.streamId}, {"windowId", m.windowId},
              {"width", m.width}, {"height", m.height},     {"success", m.success}};
}

bool fromJson(const Json& json, WindowResizedMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.required("streamId", m.streamId);
  read.required("windowId", m.windowId);
  read.required("width", m.width);
  read.required("height", m.height);
  read.required("success", m.success);
  return read.ok();
}

Json toJson(const ErrorMessage& m) {
  return Json{{"type", m.type}, {"code", m.code}, {"message", m.message}};
}

bool fromJson(const Json& json, ErrorMessage& m) {
  ObjectReader read(json);
  read.required("type", m.type);
  read.required("code", m.code);
  read.required("message", m.message);
  return read.ok();
}

// A "/" can only occur inside JSON strings, so escaping every one of them is exact.
std::string escapeSlashes(const std::string& json) {
  std::string escaped;
  escaped.reserve(json.size());
  for (char c : json) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

template <typename Message>
std::string encodeMessage(const Message& message, SlashEscaping slashes) {
  // Invalid UTF-8 (a window title read from the desktop, say) becomes U+FFFD rather than losing
  // the whole message.
  std::string json = toJson(message).dump(-1, ' ', false, Json::error_handler_t::replace);
  return slashes == SlashEscaping::escaped ? escapeSlashes(json) : json;
}

template <typename Message>
std::optional<Message> decodeMessage(std::string_view bytes) {
  const Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  Message message;
  if (json.is_discarded() || !fromJson(json, message)) return std::nullopt;
  return message;
}

std::string streamStoppedText(std::uint8_t streamId) {
  return fmt::format(R"({{"type":"stream_stopped","streamId":{}}})", streamId);
}

#define ORVALITH_MESSAGE_CODEC(Message)                                       \
  template std::string encodeMessage<Message>(const Message&, SlashEscaping); \
  template std::optional<Message> decodeMessage<Message>(std::string_view);

ORVALITH_MESSAGE_CODEC(WindowInfo)
ORVALITH_MESSAGE_CODEC(HelloMessage)
ORVALITH_MESSAGE_CODEC(WelcomeMessage)
ORVALITH_MESSAGE_CODEC(WindowListMessage)
ORVALITH_MESSAGE_CODEC(StreamStartMessage)
ORVALITH_MESSAGE_CODEC(StreamStartedMessage)
ORVALITH_MESSAGE_CODEC(StreamStopMessage)
ORVALITH_MESSAGE_CODEC(StreamConfigMessage)
ORVALITH_MESSAGE_CODEC(KeyframeRequestMessage)
ORVALITH_MESSAGE_CODEC(WindowResizeMessage)
ORVALITH_MESSAGE_CODEC(WindowResizedMessage)
ORVALITH_MESSAGE_CODEC(ErrorMessage)

#undef ORVALITH_MESSAGE_CODEC

}  // namespace orvalith
