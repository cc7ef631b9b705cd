/*
 * Tests for the signaling JSON codec. parseMessageType reads only the type of a top-level object.
 * decodeMessage turns text into a typed message and rejects it whole when any required member is
 * missing, has the wrong JSON kind or is out of its integer range. encodeMessage writes every
 * member in a fixed order and leaves out unset optional ones. The round-trip cases compare exact
 * strings, so they pin down member order and which members are written, not only the values; slash
 * escaping is chosen per call, and output is unescaped when no mode is passed.
 */
#include "signaling/message_codec.h"

#include <gtest/gtest.h>

#include "signaling/message_type.h"

namespace orvalith {
namespace {

// The type must be a lowercase string member named type on a JSON object, and other members are
// ignored. Arrays, bare strings, numbers, text that is not JSON and empty text all give no type,
// and "stream_stopped" is not parsed as a type even though streamStoppedText writes it.
TEST(MessageType, ParsesOnlyExactTypeStringsOfObjects) {
  // Each pair is an input text and the type it should yield, or none.
  const std::vector<std::pair<std::string, std::optional<MessageType>>> cases = {
      {R"({"type":"hello"})", MessageType::hello},
      {R"({"type":"window_list_request","extra":1})", MessageType::windowListRequest},
      {R"({"type":"keyframe_request"})", MessageType::keyframeRequest},
      {R"({"type":"pong"})", MessageType::pong},
      {R"({"type":"Hello"})", std::nullopt},
      {R"({"type":"stream_stopped"})", std::nullopt},
      {R"({"type":7})", std::nullopt},
      {R"({"kind":"hello"})", std::nullopt},
      {R"(["hello"])", std::nullopt},
      {R"("hello")", std::nullopt},
      {"42", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(parseMessageType(bytes), expected) << bytes;
  EXPECT_EQ(wireString(MessageType::streamUnsubscribe), "stream_unsubscribe");
  EXPECT_EQ(caseName(MessageType::streamUnsubscribe), "streamUnsubscribe");
}

// streamId is an optional 8-bit number: absent or null leaves it empty, and 3.0 counts as the
// integer 3. A streamId of 256, -1, 1.5 or the string "1" fails the whole decode rather than
// clearing the member. windowId is a required 32-bit unsigned number: 4294967295 (2^32 - 1) fits,
// 4294967296 and 1e40 are out of range, and null or a missing member fails just as a missing type
// does.
TEST(MessageCodec, DecodesStrictly) {
  struct Case {
    std::string bytes;
    bool decodes;
    std::optional<std::uint8_t> streamId;
  };
  const std::vector<Case> cases = {
      {R"({"type":"stream_start","windowId":77})", true, std::nullopt},
      {R"({"type":"stream_start","windowId":77,"streamId":255})", true, 255},
      {R"({"type":"stream_start","windowId":77,"streamId":null})", true, std::nullopt},
      {R"({"type":"stream_start","windowId":77,"streamId":3.0})", true, 3},
      {R"({"type":"stream_start","windowId":77,"streamId":256})", false, std::nullopt},
      {R"({"type":"stream_start","windowId":77,"streamId":-1})", false, std::nullopt},
      {R"({"type":"stream_start","windowId":77,"streamId":1.5})", false, std::nullopt},
      {R"({"type":"stream_start","windowId":77,"streamId":"1"})", false, std::nullopt},
      {R"({"type":"stream_start","windowId":4294967295})", true, std::nullopt},
      {R"({"type":"stream_start","windowId":4294967296})", false, std::nullopt},
      {R"({"type":"stream_start","windowId":null})", false, std::nullopt},
      {R"({"type":"stream_start"})", false, std::nullopt},
      {R"({"windowId":77})", false, std::nullopt},
      {R"({"type":"stream_start","windowId":1e40})", false, std::nullopt},
      {R"([{"type":"stream_start","windowId":77}])", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A failed decode gives an empty optional, so streamId is only checked on messages that
    // decoded.
    const auto message = decodeMessage<StreamStartMessage>(c.bytes);
    EXPECT_EQ(message.has_value(), c.decodes) << c.bytes;
    if (message) {
      EXPECT_EQ(message->streamId, c.streamId) << c.bytes;
    }
  }

  const auto resize = decodeMessage<WindowResizeMessage>(
      R"({"type":"window_resize","windowId":5,"width":1000,"height":700})");
  ASSERT_TRUE(resize);
  // The resize's own streamId is optional too and stays empty when it is not sent.
  EXPECT_FALSE(resize->streamId);
  // A negative width does not fit the unsigned size, so the decode fails.
  EXPECT_FALSE(decodeMessage<WindowResizeMessage>(
      R"({"type":"window_resize","windowId":5,"width":-1,"height":700})"));
  // A hello with only its type is not enough to decode the hello record, although the server test
  // shows such a hello is still welcomed.
  EXPECT_FALSE(decodeMessage<HelloMessage>(R"({"type":"hello"})"));
  // success must be a JSON boolean; the number 1 is rejected.
  EXPECT_FALSE(decodeMessage<WindowResizedMessage>(
      R"({"type":"window_resized","streamId":1,"windowId":5,"width":1,"height":1,"success":1})"));
}

// Decoding leaves className and iconBase64 empty when the text leaves them out, and keeps a
// negative x. Encoding writes every member in the order shown, defaults included (x and y 0,
// isMinimized false), and decoding that output gives equal windows back.
TEST(MessageCodec, WindowInfoDefaultsOptionalMembersAndAlwaysWritesNotMaximized) {
  const auto list = decodeMessage<WindowListMessage>(
      R"({"type":"window_list","windows":[{"id":3,"title":"T","processName":"p","x":-5,"y":0,)"
      R"("width":640,"height":480,"isMinimized":false,"isVisible":true,"isMaximized":true}]})");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->windows.size(), 1u);
  EXPECT_EQ(list->windows[0].className, "");
  EXPECT_EQ(list->windows[0].iconBase64, "");
  EXPECT_EQ(list->windows[0].x, -5);

  WindowListMessage message;
  WindowInfo window;
  window.id = 9;
  window.title = "Editor";
  window.processName = "editor";
  window.className = "Editor";
  window.width = 1920;
  window.height = 1080;
  window.isVisible = true;
  // The slash and plus in the icon text come out unchanged, since no escaping mode is passed.
  window.iconBase64 = "ab/c+";
  message.windows = {window};
  EXPECT_EQ(encodeMessage(message),
            R"({"type":"window_list","windows":[{"id":9,"title":"Editor","processName":"editor",)"
            R"("className":"Editor","x":0,"y":0,"width":1920,"height":1080,"isMinimized":false,)"
            R"("isMaximized":false,"isVisible":true,"iconBase64":"ab/c+"}]})");
  const auto roundTrip = decodeMessage<WindowListMessage>(encodeMessage(message));
  ASSERT_TRUE(roundTrip);
  EXPECT_EQ(roundTrip->windows, message.windows);
}

// Decoding a text and encoding the message gives the text back, so encoding a message and decoding
// it gives the message back; the values differ from the defaults so that a member either direction
// skips shows.
template <typename Message>
std::string reencoded(std::string_view text) {
  // "not decoded" never equals a valid message text, so a failed decode shows up as a mismatch
  // that names the input.
  const auto message = decodeMessage<Message>(text);
  return message ? encodeMessage(*message) : "not decoded";
}

// Each case pairs an instantiation of reencoded with a text already in the encoder's member order,
// so equality proves that decode reads every member and encode writes it back in place.
// StreamStopMessage is run with neither, one or both of streamId and windowId: unset optionals are
// omitted, and set ones follow in the order streamId, windowId.
TEST(MessageCodec, EveryRecordRoundTripsWithOptionalMembersSetAndUnset) {
  struct Case {
    std::string (*reencode)(std::string_view);
    std::string text;
  };
  const std::string window =
      R"({"id":9,"title":"Editor","processName":"editor","className":"Editor","x":-5,"y":7,)"
      R"("width":1920,"height":1080,"isMinimized":true,"isMaximized":false,"isVisible":true,)"
      R"("iconBase64":"ab/c+"})";
  const std::vector<Case> cases = {
      {reencoded<WindowInfo>, window},
      {reencoded<HelloMessage>,
       R"({"type":"hello","protocolVersion":2,"clientName":"Headset","clientVersion":"1.4",)"
       R"("deviceType":"vr"})"},
      {reencoded<WelcomeMessage>,
       R"({"type":"welcome","hostName":"desk","hostVersion":"2.0","videoPort":1,"audioPort":2,)"
       R"("inputPort":3,"protocol":"udp","supportedCodecs":["h264","hevc"],"requiresAuth":true})"},
      {reencoded<WindowListMessage>, R"({"type":"window_list","windows":[]})"},
      {reencoded<WindowListMessage>, R"({"type":"window_list","windows":[)" + window + "]}"},
      {reencoded<StreamStartMessage>, R"({"type":"stream_start","windowId":77})"},
      {reencoded<StreamStartMessage>, R"({"type":"stream_start","windowId":77,"streamId":255})"},
      {reencoded<StreamStartedMessage>,
       R"({"type":"stream_started","windowId":77,"streamId":1,"width":640,"height":480,)"
       R"("codec":"hevc"})"},
      {reencoded<StreamStopMessage>, R"({"type":"stream_stop"})"},
      {reencoded<StreamStopMessage>, R"({"type":"stream_stop","streamId":1})"},
      {reencoded<StreamStopMessage>, R"({"type":"stream_stop","windowId":77})"},
      {reencoded<StreamStopMessage>, R"({"type":"stream_stop","streamId":1,"windowId":77})"},
      {reencoded<StreamConfigMessage>,
       R"({"type":"stream_config","windowId":77,"streamId":1,"width":640,"height":480,)"
       R"("codec":"video/hevc","sps":"Z0/AKA==","pps":"aM4=","targetBitrate":20000,)"
       R"("targetFps":72})"},
      {reencoded<KeyframeRequestMessage>, R"({"type":"request_keyframe"})"},
      {reencoded<KeyframeRequestMessage>, R"({"type":"request_keyframe","streamId":2})"},
      {reencoded<WindowResizeMessage>,
       R"({"type":"window_resize","windowId":5,"width":1000,"height":700})"},
      {reencoded<WindowResizeMessage>,
       R"({"type":"window_resize","streamId":2,"windowId":5,"width":1000,"height":700})"},
      {reencoded<WindowResizedMessage>,
       R"({"type":"window_resized","streamId":2,"windowId":5,"width":1000,"height":700,)"
       R"("success":true})"},
      {reencoded<ErrorMessage>, R"({"type":"error","code":404,"message":"Window not found"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reencode(c.text), c.text);
}

// Default-constructed records carry the host's stock values: a welcome names ports 9944 to 9946,
// tcp and h264 only, a started stream says h264, and a config says video/avc. With
// SlashEscaping::escaped a slash becomes \/, as in lab\/desk; without a mode it is written as is.
TEST(MessageCodec, EncodesTheWorkedExamplesAndBothSlashForms) {
  EXPECT_EQ(encodeMessage(WelcomeMessage{}, SlashEscaping::escaped),
            R"({"type":"welcome","hostName":"Linux Host","hostVersion":"0.1.0","videoPort":9944,)"
            R"("audioPort":9945,"inputPort":9946,"protocol":"tcp","supportedCodecs":["h264"],)"
            R"("requiresAuth":false})");
  WelcomeMessage slashed;
  slashed.hostName = "lab/desk";
  EXPECT_NE(encodeMessage(slashed, SlashEscaping::escaped).find(R"("hostName":"lab\/desk")"),
            std::string::npos);

  StreamStartedMessage started;
  started.windowId = 77;
  started.streamId = 1;
  started.width = 640;
  started.height = 480;
  EXPECT_EQ(encodeMessage(started, SlashEscaping::escaped),
            R"({"type":"stream_started","windowId":77,"streamId":1,"width":640,"height":480,)"
            R"("codec":"h264"})");

  StreamConfigMessage config;
  config.sps = "Z0/AKA==";
  EXPECT_NE(encodeMessage(config).find(R"("codec":"video/avc","sps":"Z0/AKA==")"),
            std::string::npos);

  ErrorMessage error;
  error.code = 404;
  error.message = "Window not found";
  EXPECT_EQ(encodeMessage(error), R"({"type":"error","code":404,"message":"Window not found"})");

  StreamStopMessage stop;
  stop.streamId = 1;
  EXPECT_EQ(encodeMessage(stop), R"({"type":"stream_stop","streamId":1})");
  // The aggregate's first member is the type text, and the empty streamId is left out of the
  // output.
  EXPECT_EQ(encodeMessage(StreamStartMessage{"stream_start", 77, std::nullopt}),
            R"({"type":"stream_start","windowId":77})");

  // streamStoppedText builds the stopped notice straight from an id, here up to 255, the top of
  // the 8-bit range.
  EXPECT_EQ(streamStoppedText(1), R"({"type":"stream_stopped","streamId":1})");
  EXPECT_EQ(streamStoppedText(255), R"({"type":"stream_stopped","streamId":255})");
  // 15 is the length of {"type":"pong"}, the reply the server test expects to a ping.
  EXPECT_EQ(kPongText.size(), 15u);
}

}  // namespace
}  // namespace orvalith
