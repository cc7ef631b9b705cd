// The host binary streaming full-motion windows to a peer in a network namespace of its own over a
// link shaped with tc (a token bucket on the host's end of the veth pair): what waits for the link
// stays within a few frames, the bit rate follows the link down and back up, streams share it,
// audio keeps its place on it, a client that stops reading costs bounded memory, and with the
// adaptation switched off the old queue bound drops to a key frame as before.
//
// The bounds leave room for a busy 2-core machine; an unadapted stream on these links waits
// seconds (its queue holds 8 MB, over 20 s at 3 Mbit/s), far beyond them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrival_recorder.h"
#include "host_process.h"
#include "noise_window.h"
#include "peer_namespace.h"
#include "signaling_reading.h"
#include "tone_player.h"
#include "ws_test_client.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.77.0.1";
constexpr std::uint16_t kSignalingPort = 9876;
constexpr std::uint16_t kVideoPort = 9944;
constexpr std::uint16_t kAudioPort = 9945;

// A link is measured this long after the stream started or the link changed, for this long.
constexpr auto kSettle = 3s;
constexpr auto kMeasured = 3s;
// Capture to arrival, 99th percentile, once settled: a few frame intervals plus what a loaded
// machine adds.
constexpr double kFreshMs = 300;

// What the host sends to the peer passes a token bucket of this rate, which queues up to a second
// of it (no more: tbf drops beyond its latency). A cable of that rate, as far as TCP can tell.
bool shapeLink(double megabitsPerSecond) {
  const std::string command = "tc qdisc replace dev orv-host root tbf rate " +
                              std::to_string(static_cast<int>(megabitsPerSecond * 1000)) +
                              "kbit burst 32kb latency 1000ms";
  return std::system(command.c_str()) == 0;
}

void freeLink() { std::system("tc qdisc del dev orv-host root 2>/dev/null"); }

// Figures of the packets that arrived in [from, to), of one stream or all.
struct Figures {
  std::size_t packets = 0;
  double medianMs = 0, p99Ms = 0, maxMs = 0;
  double megabits = 0;  // per second
  double largestGapMs = 0;
};

std::ostream& operator<<(std::ostream& out, const Figures& figures) {
  return out << figures.packets << " packets, delay median " << figures.medianMs << " ms, p99 "
             << figures.p99Ms << " ms, max " << figures.maxMs << " ms; " << figures.megabits
             << " Mbit/s; largest gap between arrivals " << figures.largestGapMs << " ms";
}

Figures figuresOf(const std::vector<Arrival>& arrivals, Clock::time_point from,
                  Clock::time_point to, std::optional<std::uint8_t> streamId = std::nullopt) {
  Figures figures;
  std::vector<double> delays;
  std::size_t bytes = 0;
  std::optional<Clock::time_point> last;
  for (const Arrival& arrival : arrivals) {
    if (arrival.at < from || arrival.at >= to) continue;
    if (streamId && arrival.streamId != *streamId) continue;
    delays.push_back(arrival.delayMs);
    bytes += arrival.bytes;
    if (last) {
      figures.largestGapMs =
          std::max(figures.largestGapMs,
                   std::chrono::duration<double, std::milli>(arrival.at - *last).count());
    }
    last = arrival.at;
  }
  figures.packets = delays.size();
  figures.megabits =
      static_cast<double>(bytes) * 8 / std::chrono::duration<double>(to - from).count() / 1e6;
  if (delays.empty()) return figures;
  std::sort(delays.begin(), delays.end());
  const auto at = [&](double share) {
    return delays[static_cast<std::size_t>(share * static_cast<double>(delays.size() - 1))];
  };
  figures.medianMs = at(0.5);
  figures.p99Ms = at(0.99);
  figures.maxMs = delays.back();
  return figures;
}

// Resident memory of a process in kB, from /proc; 0 when unknown.
long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

class ShapedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(peerNamespace(), nullptr) << "run under tests/approval/in_network_namespace.sh";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    configHome = std::filesystem::temp_directory_path() /
                 ("orvalith-link-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(configHome);
    std::filesystem::create_directories(configHome / "orvalith-host");
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  }

  void TearDown() override {
    freeLink();
    video.reset();
    audio.reset();
    peer.reset();
    if (host) {
      EXPECT_EQ(host->terminate(), 0);
      if (HasFailure()) std::cerr << "Host log:\n" << host->log();
    }
    std::filesystem::remove_all(configHome);
  }

  // The host with `settings` (approval off, so the peer is served at once) and the peer's
  // session with its video connection.
  void startHost(const std::string& settings = R"({"requireApproval":false})") {
    std::ofstream(configHome / "orvalith-host" / "settings.json") << settings;
    host = std::make_unique<HostProcess>(ORVALITH_HOST_BINARY);
    ASSERT_TRUE(host->waitForLog("All servers started successfully"));
    peer =
        fromPeer([] { return std::make_unique<WsTestClient>(kSignalingPort, "/", kHostAddress); });
    ASSERT_TRUE(peer);
    peer->sendText(
        R"({"type":"hello","protocolVersion":1,"clientName":"Quest","clientVersion":"1",)"
        R"("deviceType":"headset"})");
    const auto welcome = readMessage<WelcomeMessage>(*peer, "welcome");
    ASSERT_TRUE(welcome);
    ASSERT_FALSE(welcome->requiresAuth);
    video = fromPeer([] {
      return std::make_unique<ArrivalRecorder>(ArrivalRecorder::Kind::video, kHostAddress,
                                               kVideoPort);
    });
    ASSERT_TRUE(video);
  }

  void connectAudio() {
    audio = fromPeer([] {
      return std::make_unique<ArrivalRecorder>(ArrivalRecorder::Kind::audio, kHostAddress,
                                               kAudioPort);
    });
    ASSERT_TRUE(audio);
  }

  // Starts streaming `windowId`; its stream id.
  std::uint8_t startStream(xcb_window_t windowId) {
    peer->sendText(R"({"type":"stream_start","windowId":)" + std::to_string(windowId) + "}");
    const auto started = readMessage<StreamStartedMessage>(*peer, "stream_started");
    EXPECT_TRUE(started);
    return started ? started->streamId : 0;
  }

  // Waits (bounded) until video arrived up to `time`; the figures of [from, time).
  Figures videoUntil(Clock::time_point from, Clock::time_point time,
                     std::optional<std::uint8_t> streamId = std::nullopt) {
    EXPECT_TRUE(video->waitForArrivalAfter(
        time, std::chrono::duration_cast<std::chrono::milliseconds>(time - Clock::now() + 5s)))
        << "video stopped arriving";
    return figuresOf(video->arrivals(), from, time, streamId);
  }

  std::filesystem::path configHome;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<WsTestClient> peer;
  std::unique_ptr<ArrivalRecorder> video;
  std::unique_ptr<ArrivalRecorder> audio;
};

class SteadyLinkTest : public ShapedLinkTest, public ::testing::WithParamInterface<double> {};

TEST_P(SteadyLinkTest, EveryFrameArrivesFreshAndTheVideoFitsTheLink) {
  const double link = GetParam();
  NoiseWindow window("Orvalith link steady", 0, 0, 640, 360);
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_TRUE(shapeLink(link));
  ASSERT_NE(startStream(window.id()), 0);
  const auto started = Clock::now();
  const Figures settled = videoUntil(started + kSettle, started + kSettle + kMeasured);
  std::cout << link << " Mbit/s link, settled: " << settled << "\n";
  EXPECT_GE(settled.packets, 30u) << "fewer than 10 frames a second";
  EXPECT_LE(settled.p99Ms, kFreshMs);
  EXPECT_LE(settled.megabits, link);
  // The host uses the link rather than starving the picture.
  EXPECT_GE(settled.megabits, 0.4 * link);
  EXPECT_GE(host->countLog("lowered to"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, SteadyLinkTest, ::testing::Values(6.0, 3.0), [](const auto& info) {
  return std::to_string(static_cast<int>(info.param)) + "Mbit";
});

TEST_F(ShapedLinkTest, ACutLinkStopsTheDelayGrowingAndAFreedOneGetsItsRateBack) {
  NoiseWindow window("Orvalith link cut", 0, 0, 640, 360);
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_NE(startStream(window.id()), 0);
  const auto started = Clock::now();
  const Figures before = videoUntil(started + 2s, started + 4s);
  std::cout << "unshaped: " << before << "\n";

  ASSERT_TRUE(shapeLink(3));
  const auto cut = Clock::now();
  std::vector<Figures> seconds;
  for (int second = 1; second < 4; ++second) {
    seconds.push_back(videoUntil(cut + second * 1s, cut + (second + 1) * 1s));
    std::cout << "3 Mbit/s, second " << second + 1 << " after the cut: " << seconds.back() << "\n";
  }
  // Within a second the delay stops growing. What was in flight at the cut may still wait out the
  // bucket's queue (up to a second) in the second second; by the fourth second it is gone and
  // what arrives is fresh again. A host that kept its rate would be seconds behind by then.
  for (const Figures& figures : seconds) {
    EXPECT_GE(figures.packets, 5u);
    EXPECT_LE(figures.p99Ms, 1500);
  }
  EXPECT_LE(seconds[2].p99Ms, kFreshMs);
  EXPECT_LE(seconds[2].p99Ms, seconds[0].p99Ms + 50) << "the delay still grows";
  EXPECT_TRUE(host->waitForLog("lowered to", 1, 1s));

  freeLink();
  const auto freed = Clock::now();
  // The rate over the last second climbs back to 70 % of what it was before the cut within 5 s
  // (counted from half a second after freeing, past what the bucket held).
  const double wanted = 0.7 * before.megabits;
  const bool climbed = video->waitUntil(
      [&](const std::vector<Arrival>& arrivals) {
        if (arrivals.empty()) return false;
        const auto now = arrivals.back().at;
        return now - 1s >= freed + 500ms && figuresOf(arrivals, now - 1s, now).megabits >= wanted;
      },
      5s);
  const double took = std::chrono::duration<double>(Clock::now() - freed).count();
  const Figures after = figuresOf(video->arrivals(), Clock::now() - 1s, Clock::now());
  std::cout << "freed: " << (climbed ? "back" : "not back") << " after " << took
            << " s; last second " << after << "\n";
  EXPECT_TRUE(climbed) << "wanted " << wanted << " Mbit/s within 5 s, last second " << after;
  EXPECT_TRUE(host->waitForLog("is back at its target", 1, 3s) ||
              host->countLog(" raised to ") > 0);
}

TEST_F(ShapedLinkTest, TwoStreamsShareAShapedLink) {
  NoiseWindow left("Orvalith link left", 0, 0, 640, 360);
  NoiseWindow right("Orvalith link right", 660, 0, 640, 360);
  ASSERT_NO_FATAL_FAILURE(startHost());
  constexpr double kLink = 6;
  ASSERT_TRUE(shapeLink(kLink));
  const std::uint8_t first = startStream(left.id());
  const std::uint8_t second = startStream(right.id());
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  const auto started = Clock::now();
  const Figures both = videoUntil(started + kSettle, started + kSettle + kMeasured);
  const auto arrivals = video->arrivals();
  std::cout << "two streams on 6 Mbit/s: " << both << "\n";
  EXPECT_LE(both.megabits, kLink);
  EXPECT_GE(both.megabits, 0.4 * kLink);
  for (const std::uint8_t stream : {first, second}) {
    const Figures one =
        figuresOf(arrivals, started + kSettle, started + kSettle + kMeasured, stream);
    std::cout << "  stream " << int{stream} << ": " << one << "\n";
    // Equal areas: about half each; a quarter at least.
    EXPECT_GE(one.megabits, 0.25 * both.megabits) << "stream " << int{stream};
    EXPECT_LE(one.p99Ms, kFreshMs) << "stream " << int{stream};
  }
}

TEST_F(ShapedLinkTest, AudioKeepsItsPlaceOnALinkTheVideoFills) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  NoiseWindow window("Orvalith link audio", 0, 0, 640, 360);
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_NO_FATAL_FAILURE(connectAudio());
  TonePlayer tone(440.0, 30);
  ASSERT_TRUE(tone.started());
  ASSERT_TRUE(shapeLink(3));
  ASSERT_NE(startStream(window.id()), 0);
  ASSERT_TRUE(host->waitForLog("Audio capture + Opus encoding started"));
  const auto started = Clock::now();
  const Figures pictures = videoUntil(started + kSettle, started + kSettle + kMeasured);
  ASSERT_TRUE(audio->waitForArrivalAfter(started + kSettle + kMeasured, 5s));
  const Figures sound =
      figuresOf(audio->arrivals(), started + kSettle, started + kSettle + kMeasured);
  std::cout << "3 Mbit/s link, video: " << pictures << "\naudio: " << sound << "\n";
  EXPECT_GE(pictures.megabits, 0.4 * 3) << "the video did not load the link";
  // A packet every 10 ms: most arrive, none late by much, no long silence.
  EXPECT_GE(sound.packets, 250u);
  EXPECT_LE(sound.p99Ms, 200);
  EXPECT_LE(sound.largestGapMs, 250);
}

TEST_F(ShapedLinkTest, AClientThatStopsReadingCostsBoundedMemoryAndTheRestGoesOn) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  NoiseWindow window("Orvalith link stalled", 0, 0, 640, 360);
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_NO_FATAL_FAILURE(connectAudio());
  TonePlayer tone(440.0, 30);
  ASSERT_TRUE(tone.started());
  ASSERT_NE(startStream(window.id()), 0);
  const auto started = Clock::now();
  videoUntil(started, started + 2s);
  const long before = residentKb(host->pid());
  ASSERT_GT(before, 0);

  video->pause();
  const auto paused = Clock::now();
  // Four seconds without reading, paced by the audio that keeps coming (a packet every 10 ms):
  // every half second the host still answers on signaling and holds no growing backlog.
  long most = before;
  for (int round = 1; round <= 8; ++round) {
    ASSERT_TRUE(audio->waitUntil(
        [&](const std::vector<Arrival>& arrivals) {
          return std::count_if(arrivals.begin(), arrivals.end(), [&](const Arrival& arrival) {
                   return arrival.at >= paused;
                 }) >= round * 50;
        },
        3s))
        << "audio stopped while the video was not read";
    const auto asked = Clock::now();
    peer->sendText(R"({"type":"window_list_request"})");
    EXPECT_TRUE(readMessage<WindowListMessage>(*peer, "window_list"));
    EXPECT_LE(Clock::now() - asked, 1s) << "signaling answered late";
    most = std::max(most, residentKb(host->pid()));
  }
  std::cout << "not reading for " << std::chrono::duration<double>(Clock::now() - paused).count()
            << " s: resident memory " << before / 1024 << " MB before, at most " << most / 1024
            << " MB\n";
  EXPECT_LE(most - before, 48 * 1024) << "kB";
  EXPECT_FALSE(video->ended());

  // Reading again, the client soon gets fresh pictures, and little stale video comes before them
  // beyond what its own kernel took in before its window closed (its receive buffer, which grows
  // with the rate): what waited at the host was kept to a few frames (the old queue held 8 MB).
  const std::size_t received = video->unreadBytes();
  video->resume();
  const auto resumed = Clock::now();
  const auto freshAfterResuming = [&](const std::vector<Arrival>& arrivals) {
    return std::find_if(arrivals.begin(), arrivals.end(), [&](const Arrival& arrival) {
      return arrival.at >= resumed && arrival.delayMs <= kFreshMs;
    });
  };
  ASSERT_TRUE(video->waitUntil(
      [&](const std::vector<Arrival>& arrivals) {
        return freshAfterResuming(arrivals) != arrivals.end();
      },
      5s));
  const auto arrivals = video->arrivals();
  std::size_t stale = 0;
  for (auto arrival = arrivals.begin(); arrival != freshAfterResuming(arrivals); ++arrival) {
    if (arrival->at >= resumed) stale += arrival->bytes;
  }
  std::cout << "reading again: " << stale / 1024 << " kB of stale video before a fresh picture, "
            << received / 1024 << " kB of it already in the client's receive buffer\n";
  EXPECT_LE(stale - std::min(stale, received), 1024u * 1024u);
}

TEST_F(ShapedLinkTest, WithoutAdaptationTheOldQueueBoundDropsUntilAKeyFrame) {
  NoiseWindow window("Orvalith link fixed", 0, 0, 640, 360);
  ASSERT_NO_FATAL_FAILURE(startHost(R"({"requireApproval":false,"adaptiveBitrate":false})"));
  ASSERT_TRUE(shapeLink(2));
  const std::uint8_t stream = startStream(window.id());
  ASSERT_NE(stream, 0);
  // At a fixed 20 Mbit/s the 8 MB queue fills in seconds.
  ASSERT_TRUE(host->waitForLog(
      "dropping stream " + std::to_string(stream) + " frames until the next key frame", 1, 20s));
  EXPECT_EQ(host->countLog("lowered to"), 0u);
  const auto arrivals = video->arrivals();
  ASSERT_FALSE(arrivals.empty());
  std::cout << "fixed 20 Mbit/s on 2 Mbit/s: the drops began with packets arriving "
            << arrivals.back().delayMs << " ms after their capture\n";
  EXPECT_GT(arrivals.back().delayMs, 1000) << "the video did not wait for the link";

  // Freed, the queue drains and the stream goes on from a key frame after the frames it dropped.
  freeLink();
  const auto skipped = [](const std::vector<Arrival>& all) -> const Arrival* {
    for (std::size_t i = 1; i < all.size(); ++i) {
      if (all[i].sequence != static_cast<std::uint16_t>(all[i - 1].sequence + 1)) return &all[i];
    }
    return nullptr;
  };
  ASSERT_TRUE(video->waitUntil(
      [&](const std::vector<Arrival>& all) { return skipped(all) != nullptr; }, 15s));
  const auto all = video->arrivals();
  EXPECT_TRUE(skipped(all)->keyFrame);
  EXPECT_TRUE(
      host->waitForLog("Video stream " + std::to_string(stream) + " resumes with a key frame"));
}

}  // namespace
}  // namespace orvalith
