#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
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
    file = dir / "orvalith-host" / "settings.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void store(const std::string& json) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << json;
  }

  nlohmann::json stored() const {
    std::ifstream in(file);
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
    std::size_t warnings;
  };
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
  for (const std::uint64_t kbps : {0ull, 999ull, 500001ull, 4294967296ull + 20000}) {
    EXPECT_FALSE(settings.setTargetBitrate(kbps)) << kbps;
    EXPECT_FALSE(settings.setMaxBitrate(kbps)) << kbps;
  }
  EXPECT_FALSE(settings.setMaxBitrate(19999));  // below the target
  EXPECT_FALSE(settings.setTargetFps(0));
  EXPECT_FALSE(settings.setTargetFps(241));
  EXPECT_FALSE(settings.setSharpness(-0.1f));
  EXPECT_FALSE(settings.setSharpness(1.1f));
  EXPECT_FALSE(settings.setSharpness(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(settings.targetBitrate(), 20000u);
  EXPECT_EQ(settings.maxBitrate(), 50000u);

  // A target above the max raises the max with it, in the same write.
  EXPECT_TRUE(settings.setTargetBitrate(120000));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stored()["maxBitrate"], 120000);
  EXPECT_TRUE(settings.setTargetBitrate(1000));
  EXPECT_EQ(settings.maxBitrate(), 120000u);
  EXPECT_TRUE(settings.setMaxBitrate(500000));
  EXPECT_TRUE(settings.setTargetFps(240));
  EXPECT_TRUE(settings.setSharpness(0.0f));
  const OrvalithSettings reloaded(file);
  EXPECT_EQ(reloaded.targetBitrate(), 1000u);
  EXPECT_EQ(reloaded.maxBitrate(), 500000u);
  EXPECT_EQ(reloaded.targetFps(), 240u);
}

TEST_F(SettingsTest, EveryWriteIsSavedAtOncePrivatelyAndKeepsOtherKeys) {
  store(R"({"someOtherKey":"kept"})");
  {
    OrvalithSettings settings(file);
    int changes = 0;
    settings.onChange = [&] { ++changes; };
    settings.setTargetBitrate(15000);
    EXPECT_EQ(stored()["targetBitrate"], 15000);
    settings.setFullRangeColor(false);
    settings.setSharpness(0.5f);
    EXPECT_EQ(changes, 3);
  }
  EXPECT_EQ(stored()["someOtherKey"], "kept");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  OrvalithSettings reloaded(file);
  EXPECT_EQ(reloaded.targetBitrate(), 15000u);
  EXPECT_FALSE(reloaded.fullRangeColor());
  EXPECT_FLOAT_EQ(reloaded.sharpness(), 0.5f);
}

TEST_F(SettingsTest, CorruptFileLoadsDefaultsAndIsKeptAside) {
  store(R"({"targetFps": 30,)");
  OrvalithSettings settings(file);
  EXPECT_EQ(settings.targetFps(), 72u);
  const auto aside = file.parent_path() / "settings.json.bad";
  ASSERT_TRUE(std::filesystem::exists(aside));
  std::ifstream in(aside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"targetFps": 30,)");

  settings.setTargetFps(60);
  EXPECT_EQ(stored()["targetFps"], 60);
}

TEST_F(SettingsTest, DefaultPathFollowsXdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  EXPECT_EQ(OrvalithSettings::defaultPath(), file);
}

}  // namespace
}  // namespace orvalith
