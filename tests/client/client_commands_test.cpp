/*
 * Runs the client's commands in-process against a FakeHost and checks their printed reports, exit
 * statuses and written files. runClient appends the fake's system-chosen ports and a three-second
 * timeout to each argument list, then captures runCommand's status, output and error text in a
 * ClientRun. Stream tests write into a per-process temporary directory, decode the recorded H.264
 * with decodeRecording, inspect the PNG and WAV files, and remove the directory at the end. The
 * last test answers discoverHosts from a plain UDP socket on a helper thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/h264_decoder.h"
#include "commands.h"
#include "fake_host.h"
#include "session/annex_b.h"
#include "session/discovery_client.h"
#include "signaling/discovery_protocol.h"

namespace orvalith {
namespace {

using ::testing::ElementsAre;
using testing::FakeHost;
using testing::FakeHostScript;
using ::testing::HasSubstr;

// Outcome of one client run; status stays -1 unless runCommand returns. The tests expect 0 for
// success, 1 for a failed check or a host refusal, and 2 for an unreachable host.
struct ClientRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The process id in the name keeps two test processes from sharing a directory; each test then
// removes its own directory.
std::filesystem::path outDir(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("orvalith-client-" + std::to_string(::getpid()) + "-" + name);
}

// Caller's arguments come first and the port options are appended after them.
ClientRun runClient(const FakeHost& host, std::vector<std::string> args) {
  // The fake's ports are the system's choice, not the ones its welcome names.
  std::vector<std::string> full = std::move(args);
  // These must be the fake's actual bound ports, because the welcome message would name the host's
  // defaults.
  const std::pair<const char*, std::uint16_t> ports[] = {{"--port", host.signalingPort()},
                                                         {"--video-port", host.videoPort()},
                                                         {"--audio-port", host.audioPort()},
                                                         {"--input-port", host.inputPort()}};
  for (const auto& [option, port] : ports) {
    full.push_back(option);
    full.push_back(std::to_string(port));
  }
  full.push_back("--timeout");
  full.push_back("3");
  std::ostringstream out;
  std::ostringstream err;
  ClientRun run;
  run.status = runCommand(parseClientOptions(full), out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// A one-second stream of window 42 into `dir`; `extra` options follow, so a test only adds what it
// varies.
std::vector<std::string> streamArgs(const std::filesystem::path& dir,
                                    std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"stream", "--window", "42",        "--seconds",
                                   "1",      "--out",    dir.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Decodes a recorded Annex B file access unit by access unit (one slice per picture).
std::uint64_t decodeRecording(const std::filesystem::path& path) {
  // Reads the whole file at once; splitAnnexB then yields NAL payloads without their start codes.
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  H264Decoder decoder;
  std::vector<std::uint8_t> unit;
  for (const auto nal : splitAnnexB(bytes)) {
    // Each NAL gets a four-byte start code back, so `unit` is again valid Annex B.
    unit.insert(unit.end(), {0, 0, 0, 1});
    unit.insert(unit.end(), nal.begin(), nal.end());
    // A slice closes an access unit. For example, SPS, PPS and an IDR slice go to the decoder in
    // one call, then each following non-IDR slice (type 1) goes alone. NALs after the last slice
    // are never decoded.
    if (nalType(nal) == 1 || nalType(nal) == kNalSliceIdr) {
      decoder.decode(unit);
      unit.clear();
    }
  }
  return decoder.picturesDecoded();
}

TEST(StreamCommandTest, RecordsDecodesAndReportsAWellBehavedStream) {
  FakeHost host;
  const auto dir = outDir("good");
  const ClientRun run = runClient(host, streamArgs(dir));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("stream_started: stream 1, window 42"));
  EXPECT_THAT(run.out, HasSubstr("stream_config: 64x48, 2000 kbit/s, 30 fps"));
  EXPECT_THAT(run.out, HasSubstr("frames 8, key frames 1, decoded 8"));
  EXPECT_THAT(run.out, HasSubstr("sequence gaps 0"));
  EXPECT_THAT(run.out, HasSubstr("audio: packets 20"));
  EXPECT_THAT(run.out, HasSubstr("sequence 65530..13, gaps 0"));
  EXPECT_THAT(run.out, HasSubstr("result: OK"));
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(host.stoppedStreams(), ElementsAre(1));

  // Eight frames were sent, so all eight must decode, not only the key frame.
  EXPECT_EQ(decodeRecording(dir / "video.h264"), 8u);

  // last.png is the eighth picture: grey 60 + 70 in video levels.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "last.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  // Green channel at the centre pixel, row 24 and column 32 of 64, at byte (24*64+32)*3+1 = 4705.
  // Video-level luma is mapped to full range as (Y-16)*255/219. The tolerance of 6 covers encoding
  // loss.
  EXPECT_NEAR(rgb[(24 * 64 + 32) * 3 + 1], (FakeHost::kFirstGrey + 70 - 16) * 255 / 219, 6);

  // A 44-byte WAV header plus 20 packets of 480 frames at 4 bytes each: 44 + 38400 = 38444 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir / "audio.wav"), 44u + 20 * 480 * 4);
  std::filesystem::remove_all(dir);
}

// Two windows: --window gives 42, and --title picks 43 through the window list. They get streams 1
// and 2, and the second stream's files carry a "-2" suffix.
TEST(StreamCommandTest, TwoWindowsStreamTogetherEachWithItsOwnChecksAndFiles) {
  FakeHost host;
  const auto dir = outDir("two");
  const ClientRun run = runClient(host, {"stream", "--window", "42", "--title", "Second",
                                         "--seconds", "1", "--out", dir.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("stream_started: stream 1, window 42"));
  EXPECT_THAT(run.out, HasSubstr("window 43 \"Fake Second Window\""));
  EXPECT_THAT(run.out, HasSubstr("stream_started: stream 2, window 43"));
  EXPECT_THAT(run.out, HasSubstr("video: stream 1, frames 8, key frames 1, decoded 8"));
  EXPECT_THAT(run.out, HasSubstr("video: stream 2, frames 8, key frames 1, decoded 8"));
  EXPECT_THAT(run.out, HasSubstr("audio: packets 20"));
  EXPECT_THAT(run.out, HasSubstr("result: OK"));
  EXPECT_THAT(host.stoppedStreams(), ElementsAre(1, 2));
  EXPECT_EQ(decodeRecording(dir / "video.h264"), 8u);
  EXPECT_EQ(decodeRecording(dir / "video-2.h264"), 8u);
  EXPECT_TRUE(std::filesystem::exists(dir / "last-2.png"));
  std::filesystem::remove_all(dir);
}

TEST(StreamCommandTest, FlipLogRecordsEachChangeOfTheCentre) {
  // With the alternate script the centre of the picture changes between bright and dark from frame
  // to frame.
  FakeHost host({.alternate = true});
  const auto dir = outDir("flips");
  const auto log = dir / "flips.log";
  const ClientRun run = runClient(host, streamArgs(dir, {"--flip-log", log.string()}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("centre flips logged: 7"));
  EXPECT_THAT(run.out, HasSubstr("read to decoded: median"));
  std::ifstream file(log);
  std::vector<std::pair<long long, std::string>> lines;
  long long time = 0;
  std::string state;
  while (file >> time >> state) lines.emplace_back(time, state);
  ASSERT_EQ(lines.size(), 7u);  // the first picture sets the state, each later one flips it
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // States alternate starting with "bright", and times never go backwards.
    EXPECT_EQ(lines[i].second, i % 2 == 0 ? "bright" : "dark") << i;
    if (i > 0) {
      EXPECT_GE(lines[i].first, lines[i - 1].first);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(StreamCommandTest, ProtocolViolationsFailTheRun) {
  struct Case {
    const char* name;
    FakeHostScript script;
    const char* violation;
  };
  // Each script flag breaks one rule; the error text must name that rule, and the status must be
  // 1.
  const std::vector<Case> cases = {
      {"delta frame first", {.deltaFirst = true}, "(sequence 0) is not a key frame"},
      {"sequence gap", {.skipSequence = true}, "video sequence gap: expected 4, received 5"},
      {"no stream_config", {.withoutConfig = true}, "arrived without a stream_config before it"},
      {"no frames", {.noFrames = true}, "no video frame arrived"},
  };
  for (const Case& c : cases) {
    FakeHost host(c.script);
    // The cases run one after another under the same directory name, so each removes it before the
    // next one starts.
    const auto dir = outDir("violation");
    const ClientRun run = runClient(host, streamArgs(dir));
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.violation)) << c.name;
    EXPECT_THAT(run.out, HasSubstr("result: FAILED")) << c.name;
    std::filesystem::remove_all(dir);
  }
}

// Window 7 is unknown to the fake, and its 404 error is passed through.
TEST(StreamCommandTest, UnknownWindowEndsWithTheHostsError) {
  FakeHost host;
  const auto dir = outDir("unknown");
  const ClientRun run =
      runClient(host, {"stream", "--window", "7", "--seconds", "1", "--out", dir.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("host error 404: Window not found"));
  std::filesystem::remove_all(dir);
}

TEST(StreamCommandTest, TitleIsResolvedThroughTheWindowList) {
  FakeHost host;
  const auto dir = outDir("title");
  // Titles match by substring: "Test Window" finds "Fake Test Window".
  const ClientRun found = runClient(
      host, {"stream", "--title", "Test Window", "--seconds", "0.5", "--out", dir.string()});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_THAT(found.out, HasSubstr("window 42 \"Fake Test Window\""));
  // Without --seconds the run still fails, at title resolution, before any stream starts. The
  // message counts the windows that were searched.
  const ClientRun missing = runClient(host, {"stream", "--title", "Nope", "--out", dir.string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("no window of the 2 listed has a title containing \"Nope\""));
  std::filesystem::remove_all(dir);
}

TEST(StreamCommandTest, KeyFrameRequestsResizeAndInputReachTheHostDuringTheStream) {
  FakeHost host;
  const auto dir = outDir("actions");
  // Over one second, a key frame request every 0.3 s makes at least two requests.
  const ClientRun run =
      runClient(host, streamArgs(dir, {"--keyframe-every", "0.3", "--resize", "100x70", "--move",
                                       "100,200", "--click", "left"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_GE(host.keyframeRequests(), 2);
  ASSERT_TRUE(host.resize());
  EXPECT_EQ(host.resize()->streamId, 1);
  EXPECT_EQ(host.resize()->windowId, 42u);
  EXPECT_EQ(host.resize()->width, 100u);
  EXPECT_EQ(host.resize()->height, 70u);
  // The report prints the host's answer, 112x80, not the 100x70 that was requested.
  EXPECT_THAT(run.out, HasSubstr("window_resized: 112x80, success true"));
  // One move and one left click reach the host as three events at the same position.
  const auto events = host.waitForInputEvents(3);
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event.streamId, 1);
    EXPECT_EQ(event.x, 100);
    EXPECT_EQ(event.y, 200);
  }
  EXPECT_EQ(events[0].eventType, 1);
  EXPECT_EQ(events[1].eventType, 2);
  EXPECT_EQ(events[2].eventType, 3);
  std::filesystem::remove_all(dir);
}

TEST(ClientCommandsTest, ListKeyframeInputAndResizeAgainstTheHost) {
  FakeHost host;
  const ClientRun list = runClient(host, {"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("42        64x48  Fake Test Window"));
  EXPECT_THAT(list.out, HasSubstr("FakeApp"));
  EXPECT_THAT(list.out, HasSubstr("fake-app"));
  EXPECT_THAT(list.out, HasSubstr("2 windows\n"));

  // A single keyframe command sends exactly one request, whatever the stream id.
  EXPECT_EQ(runClient(host, {"keyframe", "--stream", "3"}).status, 0);
  EXPECT_EQ(host.keyframeRequests(), 1);

  // One --key option with a modifier produces two events; the second carries eventType 2.
  const ClientRun input = runClient(host, {"input", "--stream", "2", "--key", "a+shift"});
  EXPECT_EQ(input.status, 0) << input.err;
  const auto events = host.waitForInputEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].inputType, 2);
  EXPECT_EQ(events[0].button, 0x41);
  EXPECT_EQ(events[0].modifiers, 1);
  EXPECT_EQ(events[1].eventType, 2);

  const ClientRun resized =
      runClient(host, {"resize", "--stream", "2", "--window", "42", "1000x700"});
  EXPECT_EQ(resized.status, 0) << resized.err;
  EXPECT_THAT(resized.out, HasSubstr("1008x704, success true"));
  // The fake knows no window 9, so it answers success false and the client exits with status 1.
  const ClientRun failed =
      runClient(host, {"resize", "--stream", "2", "--window", "9", "1000x700"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out, HasSubstr("success false"));
}

TEST(ClientCommandsTest, UnreachableHostIsReportedWithoutHanging) {
  boost::asio::io_context io;
  // A port that was just free and is not listening.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::tcp::v4(), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"list", "--port", std::to_string(port), "--timeout", "2"};
  // Status 2 marks a connection failure; the two-second timeout keeps the run bounded.
  EXPECT_EQ(runCommand(parseClientOptions(args), out, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("signaling connection to 127.0.0.1"));
}

TEST(DiscoveryClientTest, FindsAHostThatAnswersTheProbe) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::udp::socket responder(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = responder.local_endpoint().port();
  std::thread answer([&] {
    // Answers the first valid probe, like the host's responder.
    std::array<char, 512> buffer{};
    asio::ip::udp::endpoint sender;
    // SO_RCVTIMEO makes a blocking receive fail after 2 s, so the helper thread cannot outlive the
    // test.
    const timeval wait{2, 0};  // bounds each receive
    ::setsockopt(responder.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    // At most four datagrams are read; a probe naming another client is skipped and the loop goes
    // on.
    for (int i = 0; i < 4; ++i) {
      boost::system::error_code ec;
      const auto n = responder.receive_from(asio::buffer(buffer), sender, 0, ec);
      if (ec) return;
      if (parseDiscoveryProbe(std::string_view(buffer.data(), n)) == "orvalith-client") {
        responder.send_to(asio::buffer(buildDiscoveryReply("Fake Host", 9876)), sender);
        return;
      }
    }
  });
  std::vector<std::string> notes;
  const auto hosts =
      discoverHosts(std::string("127.0.0.1"), std::chrono::milliseconds(500), notes, port);
  // Joining before the asserts ensures the reply has been sent and the helper thread no longer
  // uses `responder`.
  answer.join();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].address, "127.0.0.1");
  EXPECT_EQ(hosts[0].hostName, "Fake Host");
  EXPECT_EQ(hosts[0].signalingPort, 9876);
}

}  // namespace
}  // namespace orvalith
