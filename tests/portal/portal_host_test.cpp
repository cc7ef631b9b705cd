// The host binary on a desktop of the desktop portal: the real portal frontend over a fake
// backend (fake_portal_backend.py) that answers the window picker as the test says and shares a
// window drawn by pw_window_source through PipeWire; for RememberingPortalTest, a fake frontend
// that remembers shared windows.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <thread>

#include "h264_test_decoder.h"
#include "host_session.h"
#include "input_events.h"
#include "packet_client.h"
#include "quadrant_picture.h"
#include "signaling/message_codec.h"
#include "transport/packet_formats.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;
using Json = nlohmann::json;

constexpr const char* kTitle = "Portal fixture";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string(name) + " is not set: run on_portal_desktop.sh");
  return value;
}

// What the picker answers, written whole so the backend never reads half of it.
void answerPicker(const std::string& pick) {
  const std::filesystem::path control = environment("ORVALITH_PORTAL_CONTROL");
  const std::filesystem::path draft = control.string() + ".draft";
  std::ofstream(draft) << Json{
      {"pick", pick},
      {"title", kTitle},
      {"width", 320},
      {"height", 240},
      {"fps", 0}}.dump();
  std::filesystem::rename(draft, control);
}

// The backend's record: one JSON object per call it received or thing it did.
std::vector<Json> records() {
  std::vector<Json> entries;
  std::ifstream file(environment("ORVALITH_PORTAL_LOG"));
  for (std::string line; std::getline(file, line);) {
    const Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(entry);
  }
  return entries;
}

// What `read` gives once `done` holds for it (bounded wait: 5 s); the last one read otherwise.
template <typename Read, typename Done>
auto readUntil(Read read, Done done) {
  auto value = read();
  for (int i = 0; i < 100 && !done(value); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = read();
  }
  return value;
}

// The record once `done` holds for it.
std::vector<Json> waitForRecords(const std::function<bool(const std::vector<Json>&)>& done) {
  return readUntil(records, done);
}

std::vector<Json> calls(const std::vector<Json>& entries, const std::string& name) {
  std::vector<Json> found;
  for (const Json& entry : entries) {
    if (entry.value("call", "") == "RemoteDesktop." + name) found.push_back(entry);
  }
  return found;
}

class PortalHostTest : public HostSessionTest {
 protected:
  // Starts the host, which opens the picker at once; the picker answers `pick`.
  void startSharing(const std::string& pick) {
    answerPicker(pick);
    ASSERT_NO_FATAL_FAILURE(startHost("--share"));
  }

  std::vector<WindowInfo> listWindows() {
    client->sendText(R"({"type":"window_list_request"})");
    const auto list = readMessage<WindowListMessage>(*client, "window_list");
    EXPECT_TRUE(list);
    return list ? list->windows : std::vector<WindowInfo>{};
  }

  // Waits until the stream of window 1 starts; false when it did not.
  bool startStream() {
    client->sendText(R"({"type":"stream_start","windowId":1})");
    const auto started = readMessage<StreamStartedMessage>(*client, "stream_started");
    const auto config = readMessage<StreamConfigMessage>(*client, "stream_config");
    return started && started->streamId == 1 && config && config->width == 320 &&
           config->height == 240;
  }

  bool readsStreamStopped() {
    for (int i = 0; i < 20; ++i) {
      const auto text = client->read();
      if (!text) return false;
      if (*text == R"({"type":"stream_stopped","streamId":1})") return true;
    }
    return false;
  }
};

TEST_F(PortalHostTest, TheSharedWindowIsListedStreamedAndDriven) {
  ASSERT_NO_FATAL_FAILURE(startSharing("share"));
  ASSERT_TRUE(host->waitForLog("Window 1 (\"Portal fixture\", 320x240) is shared"));
  const std::vector<WindowInfo> windows = listWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, 1u);
  EXPECT_EQ(windows[0].title, kTitle);  // the title PipeWire gives the node
  EXPECT_EQ(windows[0].width, 320);
  EXPECT_EQ(windows[0].height, 240);

  // The window without the margin the desktop's buffer has around it.
  PacketClient video(9944);
  ASSERT_TRUE(startStream());
  H264TestDecoder decoder;
  const auto first = video.readPacket(std::chrono::seconds(5));
  ASSERT_TRUE(first);
  EXPECT_TRUE(readVideoPacketInfo(*first)->isKeyFrame);
  auto picture = decoder.decode(std::span(*first).subspan(20));
  ASSERT_TRUE(picture);
  EXPECT_TRUE(shows(*picture, kFirstScheme, 320, 240));

  // The source draws only on change: a change is what brings the next frame.
  const std::vector<Json> shared = waitForRecords([](const auto& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Json& entry) { return entry.value("event", "") == "started"; });
  });
  const auto started = std::find_if(shared.begin(), shared.end(), [](const Json& entry) {
    return entry.value("event", "") == "started";
  });
  ASSERT_NE(started, shared.end());
  ASSERT_EQ(::kill((*started)["source_pid"].get<pid_t>(), SIGUSR1), 0);
  bool sawChange = false;
  for (int i = 0; i < 5 && !sawChange; ++i) {
    const auto packet = video.readPacket();
    ASSERT_TRUE(packet);
    picture = decoder.decode(std::span(*packet).subspan(20));
    ASSERT_TRUE(picture);
    sawChange = shows(*picture, kNextScheme, 320, 240);
  }
  EXPECT_TRUE(sawChange);

  // Input through the session: a click a quarter across and three quarters down is at (80, 180)
  // of the stream; keys by position as Linux codes; the wheel in steps.
  PacketClient input(9946);
  const auto send = [&](const InputEvent& event) { input.write(inputRecord(event.toData())); };
  send(mouse(kMouseMove, 16384, 49152));
  send(mouse(kMouseDown, 16384, 49152, 0));
  send(mouse(kMouseUp, 16384, 49152, 0));
  for (const auto& [code, modifiers] :
       std::vector<std::pair<std::uint8_t, std::uint8_t>>{{'A', 0}, {'A', 1}, {'B', 0}}) {
    send(key(kKeyDown, code, modifiers));
    send(key(kKeyUp, code, modifiers));
  }
  send(mouse(kMouseScroll, 16384, 49152, 0, 120));
  const std::vector<Json> entries = waitForRecords(
      [](const auto& entries) { return !calls(entries, "NotifyPointerAxisDiscrete").empty(); });

  const std::vector<Json> motions = calls(entries, "NotifyPointerMotionAbsolute");
  ASSERT_FALSE(motions.empty());
  EXPECT_EQ(motions.back()["stream"], (*started)["node_id"]);
  EXPECT_NEAR(motions.back()["x"].get<double>(), 80, 1);
  EXPECT_NEAR(motions.back()["y"].get<double>(), 180, 1);
  const std::vector<Json> buttons = calls(entries, "NotifyPointerButton");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]["button"], BTN_LEFT);
  EXPECT_EQ(buttons[0]["state"], 1);
  EXPECT_EQ(buttons[1]["state"], 0);

  // Which keys were held at each press of A and B: Shift only for the second A. The first key
  // of the session comes after a Shift tap (desktops drop a session's first key).
  const std::vector<Json> keys = calls(entries, "NotifyKeyboardKeycode");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0]["keycode"], KEY_LEFTSHIFT);
  std::set<int> held;
  std::vector<std::pair<int, bool>> presses;  // key, Shift held
  for (const Json& entry : keys) {
    const int code = entry["keycode"];
    if (entry["state"] == 1) {
      if (code != KEY_LEFTSHIFT) presses.emplace_back(code, held.contains(KEY_LEFTSHIFT));
      held.insert(code);
    } else {
      held.erase(code);
    }
  }
  EXPECT_EQ(presses,
            (std::vector<std::pair<int, bool>>{{KEY_A, false}, {KEY_A, true}, {KEY_B, false}}));
  EXPECT_TRUE(held.empty());
  const std::vector<Json> wheel = calls(entries, "NotifyPointerAxisDiscrete");
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_LT(wheel[0]["steps"], 0);  // up

  // The window turns to 240x320: the list says so, and a click lands where it now is. The
  // portal takes no position beyond the size the window was shared at: a click there is dropped
  // (and said so), not sent where the pointer was.
  ASSERT_EQ(::kill((*started)["source_pid"].get<pid_t>(), SIGUSR2), 0);
  std::vector<WindowInfo> resized;
  for (int i = 0; i < 50 && !(resized.size() == 1 && resized[0].width == 240); ++i) {
    video.readPacket(std::chrono::milliseconds(100));
    resized = listWindows();
  }
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].height, 320);
  // The stream follows the window's new size: once restarted, its pictures are 240x320 (the
  // source draws only on change).
  ASSERT_TRUE(host->waitForLog("Window 1 of stream 1 changed size to 240x320"));
  ASSERT_TRUE(host->waitForLog("Capture started: window 1 at 240x320"));
  ASSERT_EQ(::kill((*started)["source_pid"].get<pid_t>(), SIGUSR1), 0);
  bool sawNewSize = false;
  for (int i = 0; i < 30 && !sawNewSize; ++i) {
    const auto packet = video.readPacket(std::chrono::milliseconds(500));
    if (!packet) continue;
    const auto decoded = decoder.decode(std::span(*packet).subspan(20));
    sawNewSize = decoded && decoded->width == 240 && decoded->height == 320;
  }
  EXPECT_TRUE(sawNewSize);
  send(mouse(kMouseDown, 16384, 60000, 0));
  send(mouse(kMouseUp, 16384, 60000, 0));
  send(mouse(kMouseDown, 16384, 16384, 0));
  send(mouse(kMouseUp, 16384, 16384, 0));
  // The wheel last: once it is recorded, so is all that went before (one call at a time).
  send(mouse(kMouseScroll, 16384, 16384, 0, 120));
  const std::vector<Json> after = waitForRecords(
      [](const auto& entries) { return calls(entries, "NotifyPointerAxisDiscrete").size() == 2; });
  EXPECT_EQ(calls(after, "NotifyPointerButton").size(), 4u);
  const std::vector<Json> moved = calls(after, "NotifyPointerMotionAbsolute");
  EXPECT_NEAR(moved.back()["x"].get<double>(), 60, 1);
  EXPECT_NEAR(moved.back()["y"].get<double>(), 80, 1);
  EXPECT_TRUE(host->waitForLog("Window 1 has grown past the 320x240 it had when shared"));
  // The portal raises nothing: said once, and no click claims a raise for an unknown process.
  EXPECT_EQ(host->countLog("Window 1 is not raised: the desktop portal cannot raise windows"), 1u);
  EXPECT_EQ(host->countLog("Made window 0x1 (streamed as 'Portal fixture') active by its id"), 3u);
  EXPECT_EQ(host->countLog("Raised window"), 0u);

  client->sendText(R"({"type":"stream_stop","streamId":1})");
  EXPECT_TRUE(readsStreamStopped());
}

// What the sessions hold down by what they were sent: ("key", code) and ("button", code).
using HeldDown = std::set<std::pair<std::string, int>>;

HeldDown heldDown(const std::vector<Json>& entries) {
  HeldDown held;
  for (const Json& entry : entries) {
    const std::string call = entry.value("call", "");
    std::pair<std::string, int> input;
    if (call == "RemoteDesktop.NotifyKeyboardKeycode") {
      input = {"key", entry["keycode"].get<int>()};
    } else if (call == "RemoteDesktop.NotifyPointerButton") {
      input = {"button", entry["button"].get<int>()};
    } else {
      continue;
    }
    if (entry["state"] == 1) {
      held.insert(input);
    } else {
      held.erase(input);
    }
  }
  return held;
}

// What the sessions hold down once it is `expected`; what they held last after the bounded wait.
HeldDown waitHeldDown(const HeldDown& expected) {
  return heldDown(
      waitForRecords([&](const auto& entries) { return heldDown(entries) == expected; }));
}

TEST_F(PortalHostTest, WhatTheHeadsetHeldIsReleasedWhenItGoesAway) {
  ASSERT_NO_FATAL_FAILURE(startSharing("share"));
  ASSERT_TRUE(host->waitForLog("is shared"));
  ASSERT_TRUE(startStream());
  PacketClient input(9946);
  const auto send = [&](const InputEvent& event) { input.write(inputRecord(event.toData())); };
  // A drag with Shift, not finished.
  send(mouse(kMouseDown, 16384, 49152, 0));
  send(key(kKeyDown, 16, /*modifiers=*/1));
  const HeldDown pressed{{"button", BTN_LEFT}, {"key", KEY_LEFTSHIFT}};
  ASSERT_EQ(waitHeldDown(pressed), pressed);

  client.reset();  // the headset's signaling connection ends
  EXPECT_EQ(waitHeldDown({}), HeldDown{});
  EXPECT_TRUE(host->waitForLog("Released what stream 1 held pressed: button left, key LFSH"));
}

TEST_F(PortalHostTest, ACancelledPickerSharesNothingAndTheHostServesOn) {
  ASSERT_NO_FATAL_FAILURE(startSharing("cancel"));
  EXPECT_TRUE(host->waitForLog("No window shared: the desktop's dialog was cancelled"));
  EXPECT_TRUE(listWindows().empty());
  client->sendText(R"({"type":"stream_start","windowId":1})");
  EXPECT_TRUE(host->waitForLog("Window not found: 1"));
}

// The desktop takes the window away under a running stream (each case on a desktop of its own):
// the user revokes the share, the portal goes, or PipeWire does. The headset is told; a window
// whose session ended is no longer offered.
class PortalLossTest : public PortalHostTest {
 protected:
  void streamUntilEnded(const char* pidVariable, int signal, const char* logged, bool stillListed) {
    ASSERT_NO_FATAL_FAILURE(startSharing("share"));
    ASSERT_TRUE(host->waitForLog("is shared"));
    PacketClient video(9944);
    ASSERT_TRUE(startStream());
    ASSERT_TRUE(video.readPacket(std::chrono::seconds(5)));
    ASSERT_EQ(::kill(std::stoi(environment(pidVariable)), signal), 0);
    EXPECT_TRUE(readsStreamStopped());
    EXPECT_TRUE(host->waitForLog(logged));
    EXPECT_EQ(listWindows().size(), stillListed ? 1u : 0u);
  }
};

TEST_F(PortalLossTest, ARevokedShareEndsTheStream) {
  streamUntilEnded("ORVALITH_PORTAL_BACKEND_PID", SIGUSR1, "The desktop stopped sharing window 1",
                   false);
}

TEST_F(PortalLossTest, ALostPortalEndsTheStream) {
  streamUntilEnded("ORVALITH_PORTAL_PID", SIGKILL, "The desktop portal went away", false);
}

// The session lives on: the window stays listed, and a stream of it would be tried again.
TEST_F(PortalLossTest, ALostPipeWireEndsTheStream) {
  streamUntilEnded("ORVALITH_PIPEWIRE_PID", SIGKILL, "Lost the PipeWire connection of window 1",
                   true);
}

// A portal that remembers shared windows (remote desktop version 2), which the frontend here
// cannot: on_portal_desktop.sh starts fake_portal_frontend.py for this suite.
// The desktop's tokens as the host's settings file holds them now.
std::vector<std::string> storedTokens() {
  std::ifstream file(std::filesystem::path(environment("XDG_CONFIG_HOME")) / "orvalith-host" /
                     "settings.json");
  const Json settings = Json::parse(file, nullptr, false);
  if (settings.is_discarded() || !settings.contains("sharedWindowTokens")) return {};
  return settings["sharedWindowTokens"].get<std::vector<std::string>>();
}

std::vector<std::string> waitForTokens(
    const std::function<bool(const std::vector<std::string>&)>& done) {
  return readUntil(storedTokens, done);
}

class RememberingPortalTest : public PortalHostTest {};

TEST_F(RememberingPortalTest, AWindowSharedOnceIsSharedAgainAtTheNextStartWithoutThePicker) {
  ASSERT_NO_FATAL_FAILURE(startSharing("share"));
  ASSERT_TRUE(host->waitForLog("is shared"));
  const std::vector<std::string> first =
      waitForTokens([](const auto& tokens) { return tokens.size() == 1; });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(host->waitForLog(first[0], 1, std::chrono::milliseconds(0)));  // never logged
  EXPECT_EQ(host->terminate(), 0);
  client.reset();
  host.reset();

  // A picker now would cancel: the window comes back without it.
  answerPicker("cancel");
  ASSERT_NO_FATAL_FAILURE(startHost());
  EXPECT_TRUE(host->waitForLog("Sharing again the 1 window(s) shared before"));
  ASSERT_TRUE(host->waitForLog("is shared again, as before"));
  const std::vector<WindowInfo> windows = listWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, kTitle);
  PacketClient video(9944);
  ASSERT_TRUE(startStream());
  EXPECT_TRUE(video.readPacket(std::chrono::seconds(5)));

  // Tokens are good once: the new one replaces the old.
  const std::vector<std::string> second =
      waitForTokens([&](const auto& tokens) { return tokens.size() == 1 && tokens != first; });
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  const std::vector<Json> entries = records();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const Json& entry) {
    return entry.value("event", "") == "started" && entry.value("restored", false);
  }));
}

}  // namespace
}  // namespace orvalith
