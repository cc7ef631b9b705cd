/*
 * Tests Autostart, which writes, reads and removes a desktop entry that starts the host at login.
 * Each test gets its own temporary directory, named after the process id and the test, so
 * concurrent runs and leftovers from an earlier run never share files. The entry path is
 * dir/autostart/orvalith-host.desktop. The helpers store and stored write and read that file
 * directly, so a test can set up or inspect the file apart from the class. The cases cover
 * switching on and off, Exec quoting, hand-edited entries, the keys that switch an entry off,
 * write failures, refused paths and the default location.
 */
#include "app/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace orvalith {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("orvalith-autostart-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Only paths are set here and nothing is created, so each test starts without an entry and
    // enable has to create the autostart directory itself.
    std::filesystem::remove_all(dir);
    entry = dir / "autostart" / "orvalith-host.desktop";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void store(const std::string& text) {
    // std::ofstream does not create directories, so the parent chain is made first.
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << text;
  }
  std::string stored() const {
    std::ifstream in(entry);
    // A missing file leaves the stream failed, which gives an empty string rather than an error.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir;
  std::filesystem::path entry;
};

TEST_F(AutostartTest, SwitchingOnWritesTheEntryAndOffRemovesIt) {
  // Constructing writes nothing: the first checks see no file at all, so enabled is false and
  // currentExec is empty.
  Autostart autostart(entry, "/opt/orvalith/bin/orvalith-host");
  EXPECT_FALSE(autostart.enabled());
  EXPECT_EQ(autostart.currentExec(), std::nullopt);

  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.enabled());
  EXPECT_EQ(autostart.currentExec(), "/opt/orvalith/bin/orvalith-host");
  const std::string text = stored();
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_NE(text.find("\nTryExec=/opt/orvalith/bin/orvalith-host\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=orvalith-host\n"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  // The entry must come out readable by everyone and writable only by its owner, whatever the
  // process umask is.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // A successful enable leaves no entry.tmp file beside the entry.
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

  // Again: the same entry, rewritten.
  ASSERT_TRUE(autostart.enable().ok());
  // A second enable on our own entry gives byte-identical text.
  EXPECT_EQ(stored(), text);

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autostart.enabled());
  // Disabling with no file present still reports success.
  EXPECT_TRUE(autostart.disable().ok());  // nothing there: nothing to do
}

TEST_F(AutostartTest, ExecIsQuotedAndEscapedAsDesktopEntriesNeed) {
  struct Case {
    const char* program;
    const char* exec;
  };
  // Plain paths stay bare. A space or an apostrophe forces quotes. A percent sign is doubled to
  // %%.
  const Case cases[] = {
      {"/usr/bin/orvalith-host", "/usr/bin/orvalith-host"},
      {"/home/ann/my builds/orvalith-host", R"("/home/ann/my builds/orvalith-host")"},
      {"/home/ann/100%/orvalith-host", "/home/ann/100%%/orvalith-host"},
      // Inside quotes `"`, `$` and `\` take a backslash, which the string escape doubles.
      {R"(/tmp/a"b$c\d/orvalith-host)", R"("/tmp/a\\"b\\$c\\\\d/orvalith-host")"},
      {"/tmp/it's/orvalith-host", R"("/tmp/it's/orvalith-host")"},
  };
  for (const Case& c : cases) {
    Autostart autostart(entry, c.program);
    // execValue is checked before anything is written and currentExec after, so the value read
    // back from the file must equal the computed one.
    EXPECT_EQ(autostart.execValue(), c.exec) << c.program;
    ASSERT_TRUE(autostart.enable().ok()) << c.program;
    EXPECT_EQ(autostart.currentExec(), c.exec) << c.program;
    // Each case removes its entry, so the next enable starts from no file.
    ASSERT_TRUE(autostart.disable().ok());
  }
}

TEST_F(AutostartTest, AnEntryEditedByHandIsKept) {
  // The Exec here carries an extra --headless argument, so it differs from the program given
  // below.
  const std::string edited =
      "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/orvalith-host --headless\n";
  store(edited);
  Autostart autostart(entry, "/usr/bin/orvalith-host");
  // Any entry present and not switched off counts as enabled, even when its Exec is someone
  // else's.
  EXPECT_TRUE(autostart.enabled());
  const AutostartResult result = autostart.enable();
  // Enable leaves such a file alone and reports keptOtherEntry, quoting the Exec it found in the
  // description.
  EXPECT_EQ(result.outcome, AutostartResult::Outcome::keptOtherEntry);
  EXPECT_NE(result.description.find("/usr/bin/orvalith-host --headless"), std::string::npos)
      << result.description;
  EXPECT_EQ(stored(), edited);
  EXPECT_TRUE(autostart.enabled());
}

TEST_F(AutostartTest, WhatTheFileSaysDecidesWhetherItIsOn) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // Hidden=true or X-GNOME-Autostart-enabled=false switch the entry off. Spaces around '=' are
  // accepted, as "Hidden = false" shows.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/orvalith-host\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/orvalith-host\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/orvalith-host\nHidden = false\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/orvalith-host\nX-GNOME-Autostart-enabled=false\n", false},
      // Keys of another group say nothing about the entry.
      {"[Desktop Entry]\nExec=/usr/bin/orvalith-host\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const Case& c : cases) {
    store(c.text);
    // A fresh Autostart per case, so nothing read from the previous file can carry over.
    EXPECT_EQ(Autostart(entry, "/usr/bin/orvalith-host").enabled(), c.enabled) << c.text;
  }
}

TEST_F(AutostartTest, SwitchingOnRewritesAnEntryOfOursThatWasSwitchedOff) {
  // Unlike the hand-edited case, this Exec matches the program. Enable therefore rewrites the
  // file, and the Hidden line goes with the rewrite.
  store("[Desktop Entry]\nType=Application\nExec=/usr/bin/orvalith-host\nHidden=true\n");
  Autostart autostart(entry, "/usr/bin/orvalith-host");
  EXPECT_FALSE(autostart.enabled());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.enabled());
  EXPECT_EQ(stored().find("Hidden"), std::string::npos);
}

TEST_F(AutostartTest, AnUnwritableDirectoryFailsWithAReason) {
  // A file where the autostart directory should be.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "autostart") << "";
  Autostart autostart(entry, "/usr/bin/orvalith-host");
  const AutostartResult result = autostart.enable();
  EXPECT_EQ(result.outcome, AutostartResult::Outcome::failed);
  // The failure description names the entry path, so the user can see which file could not be
  // written.
  EXPECT_NE(result.description.find(entry.string()), std::string::npos) << result.description;
  // A failed enable leaves nothing that enabled() would read as switched on.
  EXPECT_FALSE(autostart.enabled());
}

TEST_F(AutostartTest, APathThatWouldBreakTheEntryIsRefused) {
  // A directory named so that its line break would start an Exec line of its own.
  Autostart autostart(entry, "/tmp/x\nExec=touch /tmp/owned\n/orvalith-host");
  const AutostartResult result = autostart.enable();
  EXPECT_EQ(result.outcome, AutostartResult::Outcome::failed);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(AutostartTest, TheEntryLivesInTheUsersConfigurationDirectory) {
  struct Case {
    const char* config;  // XDG_CONFIG_HOME, null for unset
    const char* expected;
  };
  // An absolute XDG_CONFIG_HOME is used as given. When it is unset or relative, $HOME/.config is
  // used instead.
  const Case cases[] = {
      {"/tmp/cfg", "/tmp/cfg/autostart/orvalith-host.desktop"},
      {nullptr, "/home/ann/.config/autostart/orvalith-host.desktop"},
      // Relative paths are invalid there: the fallback holds.
      {"relative", "/home/ann/.config/autostart/orvalith-host.desktop"},
  };
  // The environment is process-wide, so both variables are saved here and put back after the loop
  // for the tests that follow.
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> config =
      savedConfig ? std::optional<std::string>(savedConfig) : std::nullopt;
  // HOME is pinned to /home/ann so the fallback path has a known value.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/ann", 1);
  for (const Case& c : cases) {
    if (c.config) {
      ::setenv("XDG_CONFIG_HOME", c.config, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(Autostart::defaultEntryPath(), c.expected) << (c.config ? c.config : "unset");
  }
  ::setenv("HOME", home.c_str(), 1);
  if (config) {
    ::setenv("XDG_CONFIG_HOME", config->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(AutostartTest, ABuildTreesHostStartsItself) {
  // This test program is no installed host: the entry names the running executable.
  EXPECT_EQ(Autostart::hostProgram(), std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace orvalith
