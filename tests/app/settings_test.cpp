/*
 * Tests OrvalithSettings, which keeps the host's settings in a JSON file, and DeviceLists, which
 * holds the device requests and trusted devices. Each fixture test gets a private temporary
 * directory with the file at orvalith-host/settings.json beneath it. The helper store writes raw
 * text there and stored parses it back, so tests can plant damaged files and inspect exactly what
 * was saved. Warnings are counted by their "Settings file" text through LogLines. Two objects on
 * one file stand in for the host and a command-line run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "log_lines.h"
#include "settings/orvalith_settings.h"

namespace orvalith {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("orvalith-settings-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    // Only the path is set, so a test that stores nothing sees no file at all.
    file = dir / "orvalith-host" / "settings.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void store(const std::string& json) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << json;
  }

  nlohmann::json stored() const {
    std::ifstream in(file);
    // Parsing throws on invalid JSON, which fails the test that reads a broken save.
    return nlohmann::json::parse(in);
  }

  std::filesystem::path dir;
  std::filesystem::path file;
};

TEST_F(SettingsTest, FirstLaunchHasTheDefaultsAndWritesNothing) {
  OrvalithSettings settings(file);
  EXPECT_EQ(settings.targetBitrate(), 20000u);
  EXPECT_EQ(settings.maxBitrate(), 50000u);
  EXPECT_EQ(settings.targetFps(), 72u);
  EXPECT_FALSE(settings.sharpeningEnabled());
  EXPECT_FLOAT_EQ(settings.sharpness(), 0.7f);
  EXPECT_TRUE(settings.vsyncEnabled());
  EXPECT_TRUE(settings.fullRangeColor());
  EXPECT_FALSE(settings.launchAtLogin());
  EXPECT_TRUE(settings.adaptiveBitrate());
  // Reading the defaults never creates the file.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsTest, StoredValuesApplyByTheirRules) {
  // A stored 0 (or a sharpness of 0 or less) means "not set" and quietly takes the default;
  // whatever else is out of range or not a number takes it too, with a warning.
  struct Case {
    std::string json;
    std::uint32_t targetFps;
    std::uint32_t targetBitrate;
    std::uint32_t maxBitrate;
    float sharpness;
    bool vsync;
    bool sharpening;
    // The number of warning lines mentioning "Settings file" that loading this case logs.
    std::size_t warnings;
  };
  // Accepted ranges: bitrates 1000 to 500000, fps up to 240, sharpness above 0 up to 1. Values
  // such as 999, 500001, 241, negatives, strings, numbers past 32 bits and 1e39 fall back with a
  // warning each. 1e-50 rounds to a float 0 and counts as unset. When the max ends below the
  // target, it becomes the default 50000 if that covers the target, else the target: with a target
  // of 80000 the max is 80000. A null vsyncEnabled gives false without a warning.
  const std::vector<Case> cases = {
      {R"({"targetFps":0,"targetBitrate":0,"maxBitrate":0})", 72, 20000, 50000, 0.7f, true, false,
       0},
      {R"({"targetFps":30,"targetBitrate":15000,"maxBitrate":16000})", 30, 15000, 16000, 0.7f, true,
       false, 0},
      {R"({"targetBitrate":1000,"maxBitrate":500000,"targetFps":240})", 240, 1000, 500000, 0.7f,
       true, false, 0},
      {R"({"sharpness":-1})", 72, 20000, 50000, 0.7f, true, false, 0},
      {R"({"sharpness":0})", 72, 20000, 50000, 0.7f, true, false, 0},
      {R"({"sharpness":1e39})", 72, 20000, 50000, 0.7f, true, false, 1},  // no float holds it
      {R"({"sharpness":1.5})", 72, 20000, 50000, 0.7f, true, false, 1},
      {R"({"sharpness":1e-50})", 72, 20000, 50000, 0.7f, true, false, 0},  // a float's 0
      {R"({"sharpness":0.25,"vsyncEnabled":false,"sharpeningEnabled":true})", 72, 20000, 50000,
       0.25f, false, true, 0},
      {R"({"targetFps":-5,"targetBitrate":"fast"})", 72, 20000, 50000, 0.7f, true, false, 2},
      {R"({"targetBitrate":999,"maxBitrate":500001,"targetFps":241})", 72, 20000, 50000, 0.7f, true,
       false, 3},
      {R"({"targetBitrate":4294967296,"maxBitrate":-20000})", 72, 20000, 50000, 0.7f, true, false,
       2},
      {R"({"targetBitrate":2147483648000})", 72, 20000, 50000, 0.7f, true, false, 1},
      // The max is never below the target: the default, or the target when that is higher.
      {R"({"targetBitrate":30000,"maxBitrate":10000})", 72, 30000, 50000, 0.7f, true, false, 1},
      {R"({"targetBitrate":80000,"maxBitrate":10000})", 72, 80000, 80000, 0.7f, true, false, 1},
      {R"({"targetBitrate":80000})", 72, 80000, 80000, 0.7f, true, false, 0},
      {R"({"vsyncEnabled":null})", 72, 20000, 50000, 0.7f, false, false, 0},
  };
  for (const auto& c : cases) {
    store(c.json);
    // A fresh LogLines per case, made before the load, so each count covers only that case's
    // warnings.
    const testing::LogLines log;
    OrvalithSettings settings(file);
    EXPECT_EQ(settings.targetFps(), c.targetFps) << c.json;
    EXPECT_EQ(settings.targetBitrate(), c.targetBitrate) << c.json;
    EXPECT_EQ(settings.maxBitrate(), c.maxBitrate) << c.json;
    EXPECT_FLOAT_EQ(settings.sharpness(), c.sharpness) << c.json;
    EXPECT_EQ(settings.vsyncEnabled(), c.vsync) << c.json;
    EXPECT_EQ(settings.sharpeningEnabled(), c.sharpening) << c.json;
    EXPECT_EQ(log.countContaining(LogLevel::warning, "Settings file"), c.warnings) << c.json;
  }
}

TEST_F(SettingsTest, SettersRefuseOutOfRangeValuesAndKeepTheStoredOne) {
  OrvalithSettings settings(file);
  int changes = 0;
  settings.onChange = [&] { ++changes; };
  // 4294967296 + 20000 would become 20000, the default target, if cut to 32 bits. The setter must
  // refuse the full 64-bit value instead.
  for (const std::uint64_t kbps : {0ull, 999ull, 500001ull, 4294967296ull + 20000}) {
    EXPECT_FALSE(settings.setTargetBitrate(kbps)) << kbps;
    EXPECT_FALSE(settings.setMaxBitrate(kbps)) << kbps;
  }
  // 19999 is in range but below the current target of 20000.
  EXPECT_FALSE(settings.setMaxBitrate(19999));  // below the target
  EXPECT_FALSE(settings.setTargetFps(0));
  EXPECT_FALSE(settings.setTargetFps(241));
  EXPECT_FALSE(settings.setSharpness(-0.1f));
  EXPECT_FALSE(settings.setSharpness(1.1f));
  EXPECT_FALSE(settings.setSharpness(std::numeric_limits<float>::quiet_NaN()));
  // A refused setter neither notifies onChange nor creates the file.
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(settings.targetBitrate(), 20000u);
  EXPECT_EQ(settings.maxBitrate(), 50000u);

  // A target above the max raises the max with it, in the same write.
  EXPECT_TRUE(settings.setTargetBitrate(120000));
  // Raising the max along with the target counts as one change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stored()["maxBitrate"], 120000);
  // Lowering the target leaves the raised max at 120000.
  EXPECT_TRUE(settings.setTargetBitrate(1000));
  EXPECT_EQ(settings.maxBitrate(), 120000u);
  EXPECT_TRUE(settings.setMaxBitrate(500000));
  EXPECT_TRUE(settings.setTargetFps(240));
  EXPECT_TRUE(settings.setSharpness(0.0f));
  // A second object reading the same file shows that each accepted value was saved.
  const OrvalithSettings reloaded(file);
  EXPECT_EQ(reloaded.targetBitrate(), 1000u);
  EXPECT_EQ(reloaded.maxBitrate(), 500000u);
  EXPECT_EQ(reloaded.targetFps(), 240u);
}

TEST_F(SettingsTest, EveryWriteIsSavedAtOncePrivatelyAndKeepsOtherKeys) {
  // A key the settings do not know must survive the rewrites.
  store(R"({"someOtherKey":"kept"})");
  {
    OrvalithSettings settings(file);
    int changes = 0;
    settings.onChange = [&] { ++changes; };
    settings.setTargetBitrate(15000);
    // Each setter saves at once, before the object is destroyed.
    EXPECT_EQ(stored()["targetBitrate"], 15000);
    settings.setFullRangeColor(false);
    settings.setSharpness(0.5f);
    settings.setAdaptiveBitrate(false);
    EXPECT_EQ(stored()["adaptiveBitrate"], false);
    EXPECT_EQ(changes, 4);
  }
  EXPECT_EQ(stored()["someOtherKey"], "kept");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The saved file is readable and writable only by its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  OrvalithSettings reloaded(file);
  EXPECT_EQ(reloaded.targetBitrate(), 15000u);
  EXPECT_FALSE(reloaded.fullRangeColor());
  EXPECT_FLOAT_EQ(reloaded.sharpness(), 0.5f);
  EXPECT_FALSE(reloaded.adaptiveBitrate());
}

TEST_F(SettingsTest, SharedWindowTokensAreKeptAndReloadedAsStored) {
  // Whatever is not a string is left out; reloading replaces the list instead of adding to it.
  store(R"({"sharedWindowTokens":["first",7,"second"]})");
  OrvalithSettings settings(file);
  // The entry 7 is dropped because it is not a string.
  EXPECT_EQ(settings.sharedWindowTokens(), (std::vector<std::string>{"first", "second"}));
  settings.setSharedWindowTokens({"third"});
  EXPECT_EQ(stored()["sharedWindowTokens"], nlohmann::json::array({"third"}));
  store(R"({"sharedWindowTokens":["fourth"]})");
  // reloadIfChanged notices the file changed on disk and replaces the token list rather than
  // appending to it.
  EXPECT_TRUE(settings.reloadIfChanged());
  EXPECT_EQ(settings.sharedWindowTokens(), (std::vector<std::string>{"fourth"}));
}

TEST_F(SettingsTest, CorruptFileLoadsDefaultsAndIsKeptAside) {
  // Truncated JSON: a trailing comma and no closing brace.
  store(R"({"targetFps": 30,)");
  OrvalithSettings settings(file);
  EXPECT_EQ(settings.targetFps(), 72u);
  // The unreadable file is kept aside under settings.json.bad with its exact bytes.
  const auto aside = file.parent_path() / "settings.json.bad";
  ASSERT_TRUE(std::filesystem::exists(aside));
  std::ifstream in(aside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"targetFps": 30,)");

  // The next write produces a valid file again, in place of the corrupt one.
  settings.setTargetFps(60);
  EXPECT_EQ(stored()["targetFps"], 60);
}

TEST_F(SettingsTest, StoredDevicesLoadWithoutMalformedEntriesAndTheFileStaysAsItWas) {
  const std::string good =
      R"({"address":"192.168.1.20","clientName":"Quest","deviceType":"headset",)"
      R"("approvedAt":"2026-12-13T10:00:00Z"})";
  struct Case {
    std::string trusted;
    std::size_t loaded;
    int warnings;
  };
  // Warnings per case: a non-list is one warning. A lone object is one more. The mixed list has
  // five warnings, one each for a missing field, a number, a null, a bad IP and a non-string name,
  // while its good entry still loads.
  const Case cases[] = {
      {R"("not a list")", 0, 1},
      {R"({"address":"192.168.1.20"})", 0, 1},
      {"[" + good + "]", 1, 0},
      {"[" + good + R"(,{"address":"192.168.1.21"},7,null,)" +
           R"({"address":"not-an-ip","clientName":"x","deviceType":"y","approvedAt":"z"},)" +
           R"({"address":"10.0.0.2","clientName":5,"deviceType":"y","approvedAt":"z"}])",
       1, 5},
  };
  for (const auto& c : cases) {
    const std::string json = R"({"targetFps":60,"requireApproval":false,"trustedDevices":)" +
                             c.trusted + R"(,"deviceRequests":[{"address":"::1"}]})";
    store(json);
    const testing::LogLines log;
    const OrvalithSettings settings(file);
    EXPECT_EQ(settings.devices().trusted.size(), c.loaded) << c.trusted;
    EXPECT_TRUE(settings.devices().requests.empty());
    // Each case logs one warning more than its trusted list explains. The fixed keys still load:
    // fps 60 and approval off.
    EXPECT_EQ(log.countContaining(LogLevel::warning, "Settings file"), c.warnings + 1) << c.trusted;
    EXPECT_EQ(settings.targetFps(), 60u);
    EXPECT_FALSE(settings.requireApproval());
    std::ifstream in(file);
    // Dropping malformed entries never rewrites the file on load.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), json);
  }
  // With no file at all, approval is required.
  EXPECT_EQ(OrvalithSettings(dir / "none.json").requireApproval(), true);
}

TEST_F(SettingsTest, WritersInTwoProcessesKeepEachOthersChanges) {
  // As the host and `orvalith-host --approve` do: two objects on one file.
  OrvalithSettings host(file);
  OrvalithSettings command(file);
  int hostChanges = 0;
  host.onChange = [&] { ++hostChanges; };
  // Nothing has changed on disk since construction.
  EXPECT_FALSE(host.reloadIfChanged());

  EXPECT_TRUE(host.setTargetFps(60));
  EXPECT_EQ(hostChanges, 1);
  // The command object's device change is written to the file, where the host will pick it up.
  command.updateDevices([](DeviceLists& devices) {
    devices.addRequest({"192.168.1.20", "Quest", "headset", "2026-12-13T10:00:00Z"});
    devices.approveAll("192.168.1.20", "2026-12-13T10:01:00Z");
  });
  EXPECT_EQ(command.targetFps(), 60u);  // read before its own write
  // The file still holds 60, so the command's device write kept the host's earlier change instead
  // of writing its own older copy.
  EXPECT_EQ(stored()["targetFps"], 60);

  // Picking up the command's write counts as a change for the host's onChange.
  EXPECT_TRUE(host.reloadIfChanged());
  EXPECT_EQ(hostChanges, 2);
  EXPECT_TRUE(host.devices().isTrusted("192.168.1.20", "Quest"));
  // A second check without a new write finds nothing.
  EXPECT_FALSE(host.reloadIfChanged());
  // The host's next write keeps the device it has not written itself.
  command.setRequireApproval(false);
  EXPECT_TRUE(host.setSharpness(0.5f));
  // The host's own write first took in the command's requireApproval, so the saved file keeps both
  // that flag and the trusted device.
  EXPECT_FALSE(host.requireApproval());
  EXPECT_EQ(stored()["trustedDevices"].size(), 1u);
  EXPECT_EQ(stored()["requireApproval"], false);
}

// DeviceLists on its own: duplicate requests, deny and approve per address, forgetting, and the
// request limits.
TEST(DeviceListsTest, RequestsAnswersAndTheirLimits) {
  DeviceLists devices;
  EXPECT_TRUE(devices.addRequest({"10.0.0.2", "Quest", "headset", "t1"}));
  // The same address and name waiting already are refused as a duplicate.
  EXPECT_FALSE(devices.addRequest({"10.0.0.2", "Quest", "headset", "t2"}));  // asked already
  EXPECT_TRUE(devices.addRequest({"10.0.0.2", "Pico", "headset", "t3"}));
  EXPECT_TRUE(devices.addRequest({"10.0.0.3", "Quest", "headset", "t4"}));

  // Denying returns the number of requests it marked. The denied request stays in the list with
  // its flag set.
  EXPECT_EQ(devices.denyAll("10.0.0.3"), 1u);
  const auto approved = devices.approveAll("10.0.0.2", "now");
  ASSERT_EQ(approved.size(), 2u);
  // Approved devices come back in the order they asked, and their requests leave the list.
  EXPECT_EQ(approved[0].clientName, "Quest");
  EXPECT_EQ(approved[1].clientName, "Pico");
  EXPECT_TRUE(devices.isTrusted("10.0.0.2", "Pico"));
  EXPECT_FALSE(devices.isTrusted("10.0.0.3", "Quest"));  // same name, other address
  ASSERT_EQ(devices.requests.size(), 1u);
  EXPECT_TRUE(devices.requests[0].denied);
  EXPECT_TRUE(devices.approveAll("10.0.0.2", "later").empty());  // nobody asks from there now

  EXPECT_TRUE(devices.forget("10.0.0.2", "Pico"));
  EXPECT_FALSE(devices.forget("10.0.0.2", "Pico"));
  // forgetAll returns the devices it removed for that address.
  EXPECT_EQ(devices.forgetAll("10.0.0.2").size(), 1u);
  EXPECT_TRUE(devices.trusted.empty());

  // A flood of names keeps only the newest requests of each address, and in all; a refusal
  // outlasts every waiting request.
  for (int i = 0; i < 100; ++i) devices.addRequest({"10.0.0.9", std::to_string(i), "x", "t"});
  // After 100 names from one address, only the newest kMaxRequestsPerAddress remain, beside the
  // earlier denied request.
  ASSERT_EQ(devices.requests.size(), 1 + DeviceLists::kMaxRequestsPerAddress);
  EXPECT_EQ(devices.requests.back().clientName, "99");
  for (int i = 0; i < 100; ++i) devices.addRequest({"10.0.1." + std::to_string(i), "n", "x", "t"});
  // Across addresses the list is capped at kMaxRequests. The denied request is still kept, and the
  // newest request is present.
  ASSERT_EQ(devices.requests.size(), DeviceLists::kMaxRequests);
  EXPECT_TRUE(devices.request("10.0.0.3", "Quest")->denied);
  EXPECT_TRUE(devices.request("10.0.1.99", "n"));
}

TEST_F(SettingsTest, DefaultPathFollowsXdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // The default path is XDG_CONFIG_HOME joined with orvalith-host/settings.json.
  EXPECT_EQ(OrvalithSettings::defaultPath(), file);
}

}  // namespace
}  // namespace orvalith
