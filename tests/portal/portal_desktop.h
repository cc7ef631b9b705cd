#pragma once

// What the portal tests share: the picker's answer, the portal's record of the calls it got, and
// a host session on the portal desktop that on_portal_desktop.sh started.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_session.h"
#include "signaling/message_codec.h"

namespace orvalith::testing {

using Json = nlohmann::json;

inline constexpr const char* kTitle = "Portal fixture";

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string(name) + " is not set: run on_portal_desktop.sh");
  return value;
}

// What the picker answers, written whole so the backend never reads half of it.
inline void answerPicker(const std::string& pick) {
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
inline std::vector<Json> records() {
  std::vector<Json> entries;
  std::ifstream file(environment("ORVALITH_PORTAL_LOG"));
  for (std::string line; std::getline(file, line);) {
    const Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(entry);
  }
  return entries;
}

// The record once `done` holds for it (bounded wait); the last one read otherwise.
inline std::vector<Json> waitForRecords(const std::function<bool(const std::vector<Json>&)>& done) {
  std::vector<Json> entries;
  for (int i = 0; i < 100; ++i) {
    entries = records();
    if (done(entries)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return entries;
}

inline std::vector<Json> calls(const std::vector<Json>& entries, const std::string& name) {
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

}  // namespace orvalith::testing
