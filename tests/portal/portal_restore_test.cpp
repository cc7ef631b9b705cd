// The host binary on a desktop whose portal remembers shared windows (remote desktop version 2):
// on_portal_desktop.sh starts fake_portal_frontend.py for the cases of RememberingPortalTest.
#include <gtest/gtest.h>

#include "packet_client.h"
#include "portal_desktop.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;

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
  std::vector<std::string> tokens;
  for (int i = 0; i < 100 && !done(tokens = storedTokens()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return tokens;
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
