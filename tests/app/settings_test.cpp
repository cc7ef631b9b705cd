#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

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
  struct Case {
    std::string json;
    std::uint32_t targetFps;
    std::uint32_t targetBitrate;
    float sharpness;
    bool vsync;
    bool sharpening;
  };
  const std::vector<Case> cases = {
      {R"({"targetFps":0})", 72, 20000, 0.7f, true, false},
      {R"({"targetFps":30,"targetBitrate":15000})", 30, 15000, 0.7f, true, false},
      {R"({"targetBitrate":0,"sharpness":-1})", 72, 20000, 0.7f, true, false},
      {R"({"sharpness":0})", 72, 20000, 0.7f, true, false},
      {R"({"sharpness":1e39})", 72, 20000, 0.7f, true, false},  // no float holds it
      {R"({"sharpness":0.25,"vsyncEnabled":false,"sharpeningEnabled":true})", 72, 20000, 0.25f,
       false, true},
      {R"({"targetFps":-5,"targetBitrate":"fast"})", 72, 20000, 0.7f, true, false},
      {R"({"vsyncEnabled":null})", 72, 20000, 0.7f, false, false},
  };
  for (const auto& c : cases) {
    store(c.json);
    OrvalithSettings settings(file);
    EXPECT_EQ(settings.targetFps(), c.targetFps) << c.json;
    EXPECT_EQ(settings.targetBitrate(), c.targetBitrate) << c.json;
    EXPECT_FLOAT_EQ(settings.sharpness(), c.sharpness) << c.json;
    EXPECT_EQ(settings.vsyncEnabled(), c.vsync) << c.json;
    EXPECT_EQ(settings.sharpeningEnabled(), c.sharpening) << c.json;
  }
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
