/*
 * Converts the signaling records to and from JSON through one member table per record. Each
 * fieldsOf overload returns a tuple of Field and Constant entries; readRecord and writeRecord fold
 * over that tuple, and readValue and writeValue recurse by member type into booleans, integers,
 * strings, optionals, vectors and nested records. Writing uses an insertion-ordered JSON object,
 * so keys come out in table order. Reading checks JSON types and integer ranges strictly but
 * ignores keys the table does not name. The public templates exist only for the records
 * instantiated at the end.
 */
#include "signaling/message_codec.h"

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <nlohmann/json.hpp>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvalith {
namespace {

using Json = nlohmann::ordered_json;

// std::optional<U> or std::vector<U> for some U, say.
template <typename T, template <typename...> typename Template>
concept InstanceOf = std::same_as<T, Template<typename T::value_type>>;

// A record member on the wire. A std::optional member may be missing and is left out when empty;
// any other member is required unless it keeps its default when missing. Null counts as missing.
enum class WhenMissing { invalid, keepDefault };

// Ties a JSON key to a record member through a pointer-to-member, so one table serves both reading
// and writing.
template <typename Record, typename T>
struct Field {
  const char* key;
  T Record::*member;
  WhenMissing whenMissing;
};

// Deduces Record and T from the member pointer; by default a missing member makes the record
// invalid.
template <typename Record, typename T>
constexpr Field<Record, T> field(const char* key, T Record::*member,
                                 WhenMissing whenMissing = WhenMissing::invalid) {
  return {key, member, whenMissing};
}

// Written with a fixed value, never read: the host has no such state to report.
struct Constant {
  const char* key;
  bool value;
};

// Each record's members in the order they are written.

constexpr auto fieldsOf(std::type_identity<WindowInfo>) {
  using R = WindowInfo;
  // className and iconBase64 may be absent; isMaximized always goes out as false and any incoming
  // value is ignored.
  return std::tuple{
      field("id", &R::id),
      field("title", &R::title),
      field("processName", &R::processName),
      field("className", &R::className, WhenMissing::keepDefault),
      field("x", &R::x),
      field("y", &R::y),
      field("width", &R::width),
      field("height", &R::height),
      field("isMinimized", &R::isMinimized),
      Constant{"isMaximized", false},
      field("isVisible", &R::isVisible),
      field("iconBase64", &R::iconBase64, WhenMissing::keepDefault),
  };
}

constexpr auto fieldsOf(std::type_identity<HelloMessage>) {
  using R = HelloMessage;
  return std::tuple{
      field("type", &R::type),
      field("protocolVersion", &R::protocolVersion),
      field("clientName", &R::clientName),
      field("clientVersion", &R::clientVersion),
      field("deviceType", &R::deviceType),
  };
}

constexpr auto fieldsOf(std::type_identity<WelcomeMessage>) {
  using R = WelcomeMessage;
  return std::tuple{
      field("type", &R::type),
      field("hostName", &R::hostName),
      field("hostVersion", &R::hostVersion),
      field("videoPort", &R::videoPort),
      field("audioPort", &R::audioPort),
      field("inputPort", &R::inputPort),
      field("protocol", &R::protocol),
      field("supportedCodecs", &R::supportedCodecs),
      field("requiresAuth", &R::requiresAuth),
  };
}

// Each window is read as a nested record, so one invalid window makes the whole list invalid.
constexpr auto fieldsOf(std::type_identity<WindowListMessage>) {
  using R = WindowListMessage;
  return std::tuple{
      field("type", &R::type),
      field("windows", &R::windows),
  };
}

constexpr auto fieldsOf(std::type_identity<StreamStartMessage>) {
  using R = StreamStartMessage;
  return std::tuple{
      field("type", &R::type),
      field("windowId", &R::windowId),
      field("streamId", &R::streamId),
  };
}

constexpr auto fieldsOf(std::type_identity<StreamStartedMessage>) {
  using R = StreamStartedMessage;
  return std::tuple{
      field("type", &R::type),   field("windowId", &R::windowId), field("streamId", &R::streamId),
      field("width", &R::width), field("height", &R::height),     field("codec", &R::codec),
  };
}

constexpr auto fieldsOf(std::type_identity<StreamStopMessage>) {
  using R = StreamStopMessage;
  return std::tuple{
      field("type", &R::type),
      field("streamId", &R::streamId),
      field("windowId", &R::windowId),
  };
}

constexpr auto fieldsOf(std::type_identity<StreamConfigMessage>) {
  using R = StreamConfigMessage;
  return std::tuple{
      field("type", &R::type),
      field("windowId", &R::windowId),
      field("streamId", &R::streamId),
      field("width", &R::width),
      field("height", &R::height),
      field("codec", &R::codec),
      field("sps", &R::sps),
      field("pps", &R::pps),
      field("targetBitrate", &R::targetBitrate),
      field("targetFps", &R::targetFps),
  };
}

constexpr auto fieldsOf(std::type_identity<KeyframeRequestMessage>) {
  using R = KeyframeRequestMessage;
  return std::tuple{
      field("type", &R::type),
      field("streamId", &R::streamId),
  };
}

constexpr auto fieldsOf(std::type_identity<WindowResizeMessage>) {
  using R = WindowResizeMessage;
  return std::tuple{
      field("type", &R::type),   field("streamId", &R::streamId), field("windowId", &R::windowId),
      field("width", &R::width), field("height", &R::height),
  };
}

constexpr auto fieldsOf(std::type_identity<WindowResizedMessage>) {
  using R = WindowResizedMessage;
  return std::tuple{
      field("type", &R::type),   field("streamId", &R::streamId), field("windowId", &R::windowId),
      field("width", &R::width), field("height", &R::height),     field("success", &R::success),
  };
}

constexpr auto fieldsOf(std::type_identity<ErrorMessage>) {
  using R = ErrorMessage;
  return std::tuple{
      field("type", &R::type),
      field("code", &R::code),
      field("message", &R::message),
  };
}

// Declared ahead because readValue and writeValue recurse into records, and records back into
// values.
template <typename Record>
bool readRecord(const Json& json, Record& record);

template <typename Record>
Json writeRecord(const Record& record);

// Accepts any JSON number that is a whole value within T's range: 300 for a uint8_t gives none,
// and so does -1 for a uint32_t.
template <std::integral T>
std::optional<T> readInteger(const Json& value) {
  // Unsigned and signed JSON integers are read at their own widths, so std::in_range compares
  // without wrapping.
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
    // The 9.0e18 bound stays below the int64 maximum, so the cast below is defined; whole values
    // beyond it give none even for wide types.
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
  // bool comes first because it also satisfies std::integral and would otherwise take the integer
  // branch.
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
  } else if constexpr (std::integral<T>) {
    return readInteger<T>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  } else if constexpr (InstanceOf<T, std::optional>) {
    auto present = readValue<typename T::value_type>(value);
    if (!present) return std::nullopt;
    return std::optional<T>(std::in_place, std::move(*present));
  } else if constexpr (InstanceOf<T, std::vector>) {
    if (!value.is_array()) return std::nullopt;
    T items;
    for (const auto& item : value) {
      auto read = readValue<typename T::value_type>(item);
      if (!read) return std::nullopt;
      items.push_back(std::move(*read));
    }
    return items;
  } else {
    // Anything else is a record: it needs a fieldsOf overload and a default constructor.
    T record;
    if (!readRecord(value, record)) return std::nullopt;
    return record;
  }
}

// bool takes the first branch as an integral type; std::optional is not handled here, as
// writeField unwraps it first.
template <typename T>
Json writeValue(const T& value) {
  if constexpr (std::integral<T> || std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (InstanceOf<T, std::vector>) {
    Json items = Json::array();
    for (const auto& item : value) items.push_back(writeValue(item));
    return items;
  } else {
    return writeRecord(value);
  }
}

template <typename Record, typename T>
bool readField(const Json& object, Record& record, const Field<Record, T>& field) {
  const auto member = object.find(field.key);
  // Null is treated exactly like a missing key, so {"streamId":null} leaves an optional empty.
  if (member == object.end() || member->is_null()) {
    return InstanceOf<T, std::optional> || field.whenMissing == WhenMissing::keepDefault;
  }
  auto value = readValue<T>(*member);
  if (!value) return false;
  // Assigned only after a successful read, so a failed member leaves the record's default in
  // place.
  record.*field.member = std::move(*value);
  return true;
}

// A Constant's key is skipped on input, whatever the JSON holds there.
template <typename Record>
bool readField(const Json&, Record&, const Constant&) {
  return true;
}

// An empty optional writes no key at all rather than null.
template <typename Record, typename T>
void writeField(Json& object, const Record& record, const Field<Record, T>& field) {
  const T& value = record.*field.member;
  if constexpr (InstanceOf<T, std::optional>) {
    if (value) object[field.key] = writeValue(*value);
  } else {
    object[field.key] = writeValue(value);
  }
}

template <typename Record>
void writeField(Json& object, const Record&, const Constant& constant) {
  object[constant.key] = constant.value;
}

// Reading into a freshly constructed record, so a member that is missing keeps its default.
template <typename Record>
bool readRecord(const Json& json, Record& record) {
  if (!json.is_object()) return false;
  // The && fold stops at the first member that fails, in table order.
  return std::apply([&](const auto&... fields) { return (readField(json, record, fields) && ...); },
                    fieldsOf(std::type_identity<Record>{}));
}

template <typename Record>
Json writeRecord(const Record& record) {
  Json object = Json::object();
  // The comma fold writes members in table order, which the ordered JSON type keeps in its output.
  std::apply([&](const auto&... fields) { (writeField(object, record, fields), ...); },
             fieldsOf(std::type_identity<Record>{}));
  return object;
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

// dump with indent -1 gives compact output, and ensure_ascii off leaves non-ASCII text as UTF-8
// bytes.
template <typename Message>
std::string encodeMessage(const Message& message, SlashEscaping slashes) {
  // Invalid UTF-8 (a window title read from the desktop, say) becomes U+FFFD rather than losing
  // the whole message.
  std::string json = writeRecord(message).dump(-1, ' ', false, Json::error_handler_t::replace);
  // With escaping, "a/b" inside a string becomes "a\/b"; the parsed value stays the same.
  return slashes == SlashEscaping::escaped ? escapeSlashes(json) : json;
}

template <typename Message>
std::optional<Message> decodeMessage(std::string_view bytes) {
  // Parsed without exceptions: malformed input yields a discarded value instead of throwing.
  const Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  // A non-object top-level value fails in readRecord.
  return readValue<Message>(json);
}
// The doubled braces are literal braces in the format string; stream 7 gives
// {"type":"stream_stopped","streamId":7}.
std::string streamStoppedText(std::uint8_t streamId) {
  return fmt::format(R"({{"type":"stream_stopped","streamId":{}}})", streamId);
}

// Explicit instantiations let other files call the templates defined here; a record not listed
// below fails at link time.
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
