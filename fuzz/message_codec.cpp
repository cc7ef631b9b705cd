// The signaling schema: the first byte picks `parseMessageType` or one record decoder, the rest is
// the message. A decoded record must survive encode -> decode unchanged in both slash forms.

#include "signaling/message_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "signaling/message_type.h"
#include "support/utf8.h"

namespace orvalith {
namespace {

// The list typeNamed searches. A type that parseMessageType recognises but that is missing here
// would make typeNamed give nullopt, so checkParseMessageType and the type check at the end of
// checkRoundTrip would both fail for it.
constexpr std::array kAllTypes = {
    MessageType::hello,
    MessageType::welcome,
    MessageType::windowListRequest,
    MessageType::windowList,
    MessageType::streamStart,
    MessageType::streamSubscribe,
    MessageType::streamStarted,
    MessageType::streamStop,
    MessageType::streamUnsubscribe,
    MessageType::streamConfig,
    MessageType::requestKeyframe,
    MessageType::keyframeRequest,
    MessageType::windowResize,
    MessageType::windowResized,
    MessageType::error,
    MessageType::ping,
    MessageType::pong,
};

// A linear search by wire string: the first listed type whose wireString equals the text, or
// nullopt when none does.
std::optional<MessageType> typeNamed(std::string_view text) {
  for (const auto type : kAllTypes) {
    if (wireString(type) == text) return type;
  }
  return std::nullopt;
}

// parseMessageType against a plain reading of the rule.
void checkParseMessageType(std::string_view bytes) {
  const auto type = parseMessageType(bytes);
  // With exceptions off, malformed input yields a discarded value rather than throwing. is_object
  // is false for it, so expected stays nullopt.
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  std::optional<MessageType> expected;
  if (json.is_object()) {
    const auto member = json.find("type");
    // Only a string-valued "type" member of a top-level object counts. A number, an array, a
    // missing member or a non-object document leaves expected empty.
    if (member != json.end() && member->is_string()) {
      expected = typeNamed(member->get_ref<const std::string&>());
    }
  }
  FUZZ_CHECK(type == expected);
}

template <typename Message>
std::string typeOf(const Message& message) {
  // Records without a `type` member compile to the branch that returns an empty string.
  if constexpr (requires { message.type; }) {
    return message.type;
  } else {
    return {};
  }
}

template <typename Message>
void checkRoundTrip(std::string_view bytes) {
  const auto decoded = decodeMessage<Message>(bytes);
  // Input the decoder rejects is not a failure here; only accepted records are checked.
  if (!decoded) return;

  const std::string encoded = encodeMessage(*decoded);
  FUZZ_CHECK(isValidUtf8(encoded));
  // Decoding the encoder's own output must succeed and encode to the same text again, so one
  // decode and encode reaches a fixed point.
  const auto again = decodeMessage<Message>(encoded);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(encodeMessage(*again) == encoded);

  // The escaped form is the same JSON value.
  const std::string escaped = encodeMessage(*decoded, SlashEscaping::escaped);
  const auto fromEscaped = decodeMessage<Message>(escaped);
  FUZZ_CHECK(fromEscaped.has_value());
  FUZZ_CHECK(encodeMessage(*fromEscaped) == encoded);
  // Each slash in the escaped form must follow a backslash; the i > 0 test also rejects a slash in
  // the first position.
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '/') FUZZ_CHECK(i > 0 && escaped[i - 1] == '\\');
  }

  // What the host writes reads back as the type it carries.
  if constexpr (!std::is_same_v<Message, WindowInfo>) {
    // parseMessageType on the host's output must name the same type that the record's own `type`
    // string names in kAllTypes.
    FUZZ_CHECK(parseMessageType(encoded) == typeNamed(typeOf(*decoded)));
  }
}

}  // namespace
}  // namespace orvalith

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvalith;
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte only picks the check. Modulo 13 maps every byte to a case, so 0x0E gives 1 and
  // WindowInfo.
  switch (data[0] % 13) {
    case 0:
      checkParseMessageType(bytes);
      break;
    case 1:
      checkRoundTrip<WindowInfo>(bytes);
      break;
    case 2:
      checkRoundTrip<HelloMessage>(bytes);
      break;
    case 3:
      checkRoundTrip<WelcomeMessage>(bytes);
      break;
    case 4:
      checkRoundTrip<WindowListMessage>(bytes);
      break;
    case 5:
      checkRoundTrip<StreamStartMessage>(bytes);
      break;
    case 6:
      checkRoundTrip<StreamStartedMessage>(bytes);
      break;
    case 7:
      checkRoundTrip<StreamStopMessage>(bytes);
      break;
    case 8:
      checkRoundTrip<StreamConfigMessage>(bytes);
      break;
    case 9:
      checkRoundTrip<KeyframeRequestMessage>(bytes);
      break;
    case 10:
      checkRoundTrip<WindowResizeMessage>(bytes);
      break;
    case 11:
      checkRoundTrip<WindowResizedMessage>(bytes);
      break;
    case 12:
      checkRoundTrip<ErrorMessage>(bytes);
      break;
  }
  return 0;
}
