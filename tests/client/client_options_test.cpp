/*
 * Tests command-line parsing of the client and what is built from it. parseClientOptions turns an
 * argument vector into ClientOptions or throws UsageError. inputEventsFor expands an input command
 * into InputEvent records, and inputRecord serialises those records to bytes. The discovery
 * helpers build and parse the host's reply and the client's probe. Each test feeds literal
 * argument lists and checks fields, error text or exact bytes.
 */
#include "options/client_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/discovery_client.h"
#include "signaling/discovery_protocol.h"

namespace orvalith {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// Takes the vector by value, so a braced list of string literals can be passed straight in.
ClientOptions parse(std::vector<std::string> args) { return parseClientOptions(args); }

TEST(ClientOptionsTest, ReadsEachCommandsArguments) {
  // One command line that sets every stream option; --keyframe-every is parsed as a number, so "1"
  // compares equal to 1.0.
  const auto stream = parse({"stream", "--host", "10.0.0.2", "--title", "xclock", "--seconds",
                             "2.5", "--out", "/tmp/x", "--keyframe-every", "1", "--no-audio"});
  EXPECT_EQ(stream.command, ClientCommand::stream);
  EXPECT_EQ(stream.host, "10.0.0.2");
  EXPECT_TRUE(stream.hostGiven);
  ASSERT_EQ(stream.windows.size(), 1u);
  EXPECT_EQ(stream.windows[0].title, "xclock");
  // A window picked by --title carries no id; only --window fills the id.
  EXPECT_FALSE(stream.windows[0].id);
  EXPECT_DOUBLE_EQ(stream.seconds, 2.5);
  EXPECT_EQ(stream.outDir, "/tmp/x");
  EXPECT_EQ(stream.keyframeEvery, 1.0);
  EXPECT_FALSE(stream.audio);

  const auto list = parse({"list"});
  EXPECT_EQ(list.host, "127.0.0.1");
  EXPECT_FALSE(list.hostGiven);
  EXPECT_EQ(list.port, 9876);

  // The window id is accepted in hex with a 0x prefix, and the bare 1000x700 argument is read as
  // the WxH size.
  const auto resize = parse({"resize", "--stream", "3", "--window", "0x1a00007", "1000x700"});
  EXPECT_EQ(resize.streamId, 3);
  ASSERT_EQ(resize.windows.size(), 1u);
  EXPECT_EQ(resize.windows[0].id, 0x1a00007u);

  // Each --window or --title is one more window to stream, in the order given.
  const auto two = parse({"stream", "--title", "xclock", "--window", "7", "--out", "d"});
  ASSERT_EQ(two.windows.size(), 2u);
  EXPECT_EQ(two.windows[0].title, "xclock");
  EXPECT_EQ(two.windows[1].id, 7u);
  // These check the resize parse above: width and height come from the positional WxH argument.
  EXPECT_EQ(resize.resize->width, 1000u);
  EXPECT_EQ(resize.resize->height, 700u);

  // A key name and modifier names are joined by '+': 'a' maps to the code 0x41, and shift plus
  // ctrl combine to 3.
  const auto key = parse({"input", "--stream", "1", "--key", "a+shift+ctrl"});
  EXPECT_EQ(key.key->virtualKey, 0x41);
  EXPECT_EQ(key.key->modifiers, 3);
  // The key and modifiers may also be given as numbers, here hex 0x0d with modifier value 8.
  EXPECT_EQ(parse({"input", "--stream", "1", "--key", "0x0d+8"}).key->virtualKey, 0x0d);

  // --input sets forceInput for view; without it the flag stays false.
  EXPECT_TRUE(parse({"view", "--title", "xclock", "--input"}).forceInput);
  EXPECT_FALSE(parse({"view", "--title", "xclock"}).forceInput);
}

TEST(ClientOptionsTest, RejectsIncompleteOrInvalidCommandLines) {
  // Each case pairs a rejected argument list with a substring that its UsageError message must
  // contain, so a rejection for the wrong reason also fails.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{}, "no command"},
      {{"fly"}, "unknown command"},
      {{"stream", "--out", "d"}, "needs --window or --title"},
      {{"stream", "--window", "1"}, "--out"},
      {{"stream", "--window", "1", "--out", "d", "--seconds", "0"}, "positive number"},
      {{"keyframe"}, "--stream"},
      {{"input", "--stream", "1"}, "--move, --click"},
      {{"input", "--stream", "256", "--scroll", "1"}, "0 to 255"},
      {{"input", "--stream", "1", "--move", "10"}, "no ','"},
      {{"input", "--stream", "1", "--move", "10,70000"}, "0 to 65535"},
      {{"input", "--stream", "1", "--click", "side"}, "left, right or middle"},
      {{"input", "--stream", "1", "--key", "a+hyper"}, "modifiers"},
      {{"resize", "--stream", "1", "--window", "2"}, "WxH"},
      {{"resize", "--stream", "1", "--title", "t", "100x100"}, "--window ID"},
      {{"list", "--port"}, "needs a value"},
      {{"list", "--verbose"}, "unknown argument"},
  };
  for (const auto& [args, message] : cases) {
    try {
      parseClientOptions(args);
      // Reaching this line means no UsageError was thrown; any other exception type escapes and
      // fails the test.
      ADD_FAILURE() << "accepted: " << ::testing::PrintToString(args);
    } catch (const UsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr(message)) << ::testing::PrintToString(args);
    }
  }
}

TEST(ClientOptionsTest, InputRecordsMatchTheWireLayout) {
  // A move of stream 1 to the middle of the window.
  EXPECT_EQ(
      inputRecord(inputEventsFor(parse({"input", "--stream", "1", "--move", "32767,32767"}), 1)[0]),
      (Bytes{0x0c, 0, 0, 0, 1, 1, 1, 0xff, 0x7f, 0xff, 0x7f, 0, 0, 0, 0, 0}));

  // A move with a click expands to three events: the move, then button down and button up at the
  // moved-to point.
  const auto click =
      inputEventsFor(parse({"input", "--stream", "4", "--move", "100,200", "--click", "right"}), 4);
  ASSERT_EQ(click.size(), 3u);
  EXPECT_EQ(click[1].eventType, 2);  // down, then up, where the move went
  EXPECT_EQ(click[2].eventType, 3);
  EXPECT_EQ(click[1].button, 1);
  EXPECT_EQ(click[2].x, 100);
  EXPECT_EQ(click[2].y, 200);

  // A scroll alone is one event, placed at the window centre 32767.
  const auto scroll = inputEventsFor(parse({"input", "--stream", "1", "--scroll", "-10"}), 1);
  ASSERT_EQ(scroll.size(), 1u);
  // Bytes 13 and 14 hold the scroll amount, low byte first: -10 is 0xfff6 in 16-bit two's
  // complement.
  EXPECT_EQ(inputRecord(scroll[0])[13], 0xf6);
  EXPECT_EQ(inputRecord(scroll[0])[14], 0xff);
  EXPECT_EQ(scroll[0].x, 32767);  // the centre when no --move

  // A key press becomes a down event and an up event of input type 2; the key code travels in the
  // button field and the modifier value 4 in modifiers.
  const auto key = inputEventsFor(parse({"input", "--stream", "2", "--key", "0x41+4"}), 2);
  ASSERT_EQ(key.size(), 2u);
  EXPECT_EQ(key[0].inputType, 2);
  EXPECT_EQ(key[0].eventType, 1);
  EXPECT_EQ(key[1].eventType, 2);
  EXPECT_EQ(key[1].button, 0x41);
  EXPECT_EQ(key[1].modifiers, 4);
}

TEST(DiscoveryReplyTest, ReadsTheHostsReplyAndNothingElse) {
  // A reply built for host desk on port 9876 must parse back to the same name and port.
  const auto host = parseDiscoveryReply(buildDiscoveryReply("desk", 9876));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->hostName, "desk");
  EXPECT_EQ(host->signalingPort, 9876);
  using namespace std::string_literals;
  // \000 and \00 are octal escapes that stop before the next digit, so \0009876 is NUL then 9876
  // and \0099999 is NUL then 99999; each string is a malformed or mis-cased reply that must parse
  // to nothing.
  for (const std::string& bad :
       {"ORVALITH_HOST"s, "ORVALITH_HOST\0desk\0"s, "ORVALITH_HOSTdesk\0009876\0"s,
        "ORVALITH_HOST\0desk\0x876\0"s, "ORVALITH_HOST\0desk\0099999\0"s,
        "orvalith_host\0desk\0009876\0"s}) {
    EXPECT_FALSE(parseDiscoveryReply(bad)) << bad;
  }
  // The client's own probe must be recognised and must yield the client's identifier.
  EXPECT_EQ(parseDiscoveryProbe(discoveryProbe()), "orvalith-client");
}

}  // namespace
}  // namespace orvalith
