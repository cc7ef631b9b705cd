/*
 * Tests applicationIcons, which matches an application id to a desktop entry in each data
 * directory's applications folder and loads that entry's PNG icon from hicolor theme sizes,
 * pixmaps or an absolute path. It also tests IconSearchPaths::fromEnvironment. The fixture builds
 * a throwaway tree with a home and a system data directory. It fills them with entries and small
 * PNGs whose blue channel names the file, and each case checks which file's colour comes back, or
 * that nothing does. Home is listed first, so it wins wherever a rule prefers the earlier
 * directory.
 */
#include "platform/wlroots/application_icons.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace orvalith {
namespace {

namespace fs = std::filesystem;

// Each icon file is one colour; the blue channel tells which file was chosen.
constexpr std::uint32_t marker(std::uint8_t id) { return 0xFF000000u | id; }

class ApplicationIconsTest : public ::testing::Test {
 protected:
  // Clearing the tree before and after keeps files from an earlier run or a failed test out of the
  // search.
  void SetUp() override { fs::remove_all(root_); }
  void TearDown() override { fs::remove_all(root_); }

  static void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Fills width*height pixels with one RGBA colour and writes them with libpng's simplified API; a
  // row stride of 0 lets libpng take the stride from the width. The ASSERT returns only from this
  // helper, so the calling test goes on after a failed write.
  static void writePng(const fs::path& file, std::array<std::uint8_t, 4> rgba, int width = 1,
                       int height = 1) {
    fs::create_directories(file.parent_path());
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr))
        << image.message;
  }
  static void writeMarker(const fs::path& file, std::uint8_t id, int width = 1, int height = 1) {
    writePng(file, {0, 0, id, 255}, width, height);
  }
  static void writeEntry(const fs::path& dataDir, const std::string& name,
                         const std::string& keys) {
    writeFile(dataDir / "applications" / (name + ".desktop"), "[Desktop Entry]\n" + keys);
  }
  static fs::path themed(const fs::path& dataDir, const std::string& size,
                         const std::string& name) {
    return dataDir / "icons" / "hicolor" / size / "apps" / (name + ".png");
  }
  static fs::path pixmap(const fs::path& dataDir, const std::string& name) {
    return dataDir / "pixmaps" / (name + ".png");
  }

  // The process id and the test name keep concurrent test processes and separate tests in trees of
  // their own.
  const fs::path root_ = fs::path(::testing::TempDir()) /
                         ("application-icons-" + std::to_string(::getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const fs::path home_ = root_ / "home";
  const fs::path system_ = root_ / "system";
  // Home comes before system, so home shadows a system entry of the same name and wins ties
  // between equal icon sizes.
  const IconSearchPaths paths_{{home_, system_}};
};

TEST_F(ApplicationIconsTest, FindsTheIconOfTheApplicationsEntry) {
  writeEntry(system_, "exact", "Name=Exact\nIcon=exact\n");
  writeMarker(pixmap(system_, "exact"), 1);
  // The same entry name exists in both directories, and only the home one, with marker 2, may be
  // used.
  writeEntry(home_, "shadowed", "Icon=shadow-home\n");
  writeEntry(system_, "shadowed", "Icon=shadow-system\n");
  writeMarker(pixmap(home_, "shadow-home"), 2);
  writeMarker(pixmap(system_, "shadow-system"), 3);
  // This entry is found both through StartupWMClass and through its file name, each matched
  // without regard to case.
  writeEntry(system_, "org.example.Editor", "StartupWMClass=EditorWindow\nIcon=editor\n");
  writeMarker(pixmap(system_, "editor"), 4);

  // Holds the parser's rules. A comment before the group, CRLF line endings, a localized Icon[de]
  // and an Icon in an action group are all passed over, while spaces around the '=' still give
  // plain.
  writeFile(system_ / "applications" / "localized.desktop",
            "# Icon=comment\n[Desktop Entry]\r\nIcon[de]=german\r\nName=Localized\r\n"
            "Icon = plain\r\n[Desktop Action new-window]\r\nIcon=action\r\n");
  // Every Icon key here is localized or sits in another group, so the entry counts as having no
  // icon.
  writeFile(system_ / "applications" / "only-localized.desktop",
            "[Desktop Entry]\nIcon[de]=german\n[Desktop Action new-window]\nIcon=action\n");
  writeMarker(pixmap(system_, "plain"), 5);
  writeMarker(pixmap(system_, "german"), 6);
  writeMarker(pixmap(system_, "action"), 7);

  writeEntry(system_, "absolute", "Icon=" + (root_ / "elsewhere" / "absolute.png").string());
  writeMarker(root_ / "elsewhere" / "absolute.png", 8);
  // PNG bytes under another extension: only the name decides.
  writeEntry(system_, "absolute-svg", "Icon=" + (root_ / "elsewhere" / "absolute.svg").string());
  writeMarker(root_ / "elsewhere" / "absolute.svg", 8);

  // Sizes 16, 48 and 256 in system and 32 in home are all at or under 256; the largest of them,
  // 256 (marker 11), is taken over 512.
  writeEntry(system_, "sized", "Icon=sized\n");
  writeMarker(themed(system_, "16x16", "sized"), 9);
  writeMarker(themed(system_, "48x48", "sized"), 10);
  writeMarker(themed(system_, "256x256", "sized"), 11);
  writeMarker(themed(system_, "512x512", "sized"), 12);
  writeMarker(themed(home_, "32x32", "sized"), 13);
  // No usable size here is at or under 256, so the smallest one above, 512 (marker 15), beats
  // 1024. Since 15 must win, none of scalable, 64x64@2 or 128x64 may be taken.
  writeEntry(system_, "large", "Icon=large\n");
  writeMarker(themed(system_, "1024x1024", "large"), 14);
  writeMarker(themed(system_, "512x512", "large"), 15);
  writeMarker(themed(system_, "scalable", "large"), 16);
  writeMarker(themed(system_, "64x64@2", "large"), 17);
  writeMarker(themed(system_, "128x64", "large"), 17);
  // Both directories hold 128x128, and home's marker 18 must win.
  writeEntry(system_, "tied", "Icon=tied\n");
  writeMarker(themed(home_, "128x128", "tied"), 18);
  writeMarker(themed(system_, "128x128", "tied"), 19);
  writeEntry(system_, "themed-first", "Icon=themed-first\n");
  writeMarker(themed(system_, "32x32", "themed-first"), 20);
  writeMarker(pixmap(system_, "themed-first"), 21);
  writeEntry(system_, "pixmap-only", "Icon=pixmap-only\n");
  writeMarker(pixmap(system_, "pixmap-only"), 22);
  // An icon name that ends in .png still finds the pixmap pixmap-only.png.
  writeEntry(system_, "file-name", "Icon=pixmap-only.png\n");
  // Only an SVG exists for this name, and the expected result is no icon.
  writeEntry(system_, "vector", "Icon=vector\n");
  writeFile(system_ / "icons" / "hicolor" / "scalable" / "apps" / "vector.svg", "<svg/>");

  writeEntry(system_, "no-icon", "Name=Nothing\n");
  writeEntry(system_, "dangling", "Icon=dangling\n");
  // A file that is not PNG data gives no icon. In broken-theme, the unreadable 256 theme file
  // falls through to the readable pixmap.
  writeEntry(system_, "broken", "Icon=broken\n");
  writeFile(pixmap(system_, "broken"), "not a png");
  writeEntry(system_, "broken-theme", "Icon=broken-theme\n");
  writeFile(themed(system_, "256x256", "broken-theme"), "not a png");
  writeMarker(pixmap(system_, "broken-theme"), 23);
  // 1024 by 1 is the widest size accepted; 1025 in either direction gives nothing.
  writeEntry(system_, "wide", "Icon=wide\n");
  writeMarker(pixmap(system_, "wide"), 24, 1024, 1);
  writeEntry(system_, "too-wide", "Icon=too-wide\n");
  writeMarker(pixmap(system_, "too-wide"), 25, 1025, 1);
  writeEntry(system_, "too-tall", "Icon=too-tall\n");
  writeMarker(pixmap(system_, "too-tall"), 26, 1, 1025);
  // A relative icon name with directory parts is rejected, though the file it points to exists.
  writeEntry(system_, "traversal", "Icon=../../elsewhere/escape\n");
  writeMarker(root_ / "elsewhere" / "escape.png", 27);

  // Each of these would be found if its name were joined to a directory unchecked.
  writeFile(home_ / "x.desktop", "[Desktop Entry]\nIcon=exact\n");
  // With a/b as the id, a plain join would reach applications/a/b.desktop. With ../x it would
  // reach x.desktop in home, and the empty id would reach .desktop.
  writeEntry(home_ / "applications" / "a", "b", "Icon=exact\n");
  writeEntry(home_, ".hidden", "Icon=exact\n");
  writeEntry(home_, "", "Icon=exact\n");

  // Each case pairs an application id with the expected marker, or with nullopt when no icon may
  // come back.
  struct Case {
    const char* name;
    std::string appId;
    std::optional<std::uint32_t> pixel;
  };
  const Case cases[] = {
      {"exact entry", "exact", marker(1)},
      {"first data directory wins", "shadowed", marker(2)},
      {"StartupWMClass, any case", "editorwindow", marker(4)},
      {"entry name, any case", "ORG.EXAMPLE.EDITOR", marker(4)},
      {"localized keys and other groups ignored", "localized", marker(5)},
      {"only localized or action icons", "only-localized", std::nullopt},
      {"absolute PNG path", "absolute", marker(8)},
      {"absolute path of another type", "absolute-svg", std::nullopt},
      {"largest size up to 256", "sized", marker(11)},
      {"else smallest size above", "large", marker(15)},
      {"equal sizes: first data directory", "tied", marker(18)},
      {"theme before pixmaps", "themed-first", marker(20)},
      {"pixmaps fallback", "pixmap-only", marker(22)},
      {"file name as icon name", "file-name", marker(22)},
      {"SVG only", "vector", std::nullopt},
      {"missing entry", "absent", std::nullopt},
      {"entry without icon", "no-icon", std::nullopt},
      {"icon file missing", "dangling", std::nullopt},
      {"unreadable PNG", "broken", std::nullopt},
      {"unreadable theme PNG, readable pixmap", "broken-theme", marker(23)},
      {"1024 wide", "wide", marker(24)},
      {"over 1024 wide", "too-wide", std::nullopt},
      {"over 1024 tall", "too-tall", std::nullopt},
      {"icon name with a path", "traversal", std::nullopt},
      {"parent directory", "../x", std::nullopt},
      {"subdirectory", "a/b", std::nullopt},
      {"empty", "", std::nullopt},
      {"leading dot", ".hidden", std::nullopt},
      {"longer than 255 bytes", std::string(256, 'a'), std::nullopt},
  };
  // For each id with a marker, exactly one icon must return, its pixel count must equal width
  // times height, and its first pixel must be the marker.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<IconImage> icons = applicationIcons(c.appId, paths_);
    if (!c.pixel) {
      EXPECT_TRUE(icons.empty());
      continue;
    }
    ASSERT_EQ(icons.size(), 1u);
    ASSERT_FALSE(icons[0].argb.empty());
    EXPECT_EQ(icons[0].argb.size(), static_cast<std::size_t>(icons[0].width) * icons[0].height);
    EXPECT_EQ(icons[0].argb[0], *c.pixel);
  }
}

TEST_F(ApplicationIconsTest, PixelsAreUnpremultipliedArgbWords) {
  writeEntry(system_, "pixel", "Icon=pixel\n");
  writePng(pixmap(system_, "pixel"), {10, 20, 30, 40});  // red, green, blue, alpha

  const std::vector<IconImage> icons = applicationIcons("pixel", paths_);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].width, 1);
  EXPECT_EQ(icons[0].height, 1);
  // The word is alpha, red, green and blue from high byte to low: 40, 10, 20 and 30 give 0x28,
  // 0x0A, 0x14 and 0x1E, with no colour scaled by alpha.
  EXPECT_EQ(icons[0].argb, (std::vector<std::uint32_t>{0x280A141Eu}));
}

TEST_F(ApplicationIconsTest, TheSearchForAMatchingEntryIsBounded) {
  // Two thousand empty filler entries in home come before the system entry that matches only by
  // StartupWMClass. With them the lookup gives up first; with system alone it finds the entry, so
  // the scan stops after some count of entries.
  for (int i = 0; i < 2000; ++i) writeEntry(home_, "filler-" + std::to_string(i), "");
  writeEntry(system_, "late", "StartupWMClass=LateWindow\nIcon=late\n");
  writeMarker(pixmap(system_, "late"), 1);

  EXPECT_TRUE(applicationIcons("latewindow", paths_).empty());
  EXPECT_EQ(applicationIcons("latewindow", IconSearchPaths{{system_}}).size(), 1u);
}

// Sets the variables for one scope and restores them after.
class ScopedEnvironment {
 public:
  // Saves any old value, then sets the variable, or unsets it when value is null.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none before.
  ~ScopedEnvironment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  // Copying is deleted so that only one object restores each variable.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // The name is held as a pointer, so it must outlive this object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(IconSearchPathsTest, DataDirectoriesFollowTheEnvironment) {
  struct Case {
    const char* name;
    const char* home;
    const char* dataHome;
    const char* dataDirs;
    std::vector<fs::path> expected;
  };
  // A relative XDG_DATA_HOME is ignored and HOME's .local/share is used instead. Empty and
  // relative parts of XDG_DATA_DIRS are dropped, and an empty list means the defaults. With no
  // HOME, only XDG_DATA_DIRS remains.
  const Case cases[] = {
      {"defaults", "/h", nullptr, nullptr, {"/h/.local/share", "/usr/local/share", "/usr/share"}},
      {"set", "/h", "/data", "/a:/b", {"/data", "/a", "/b"}},
      {"empty and relative entries skipped",
       "/h",
       "relative",
       "/a::rel:/b:",
       {"/h/.local/share", "/a", "/b"}},
      {"empty list means defaults",
       "/h",
       "",
       "",
       {"/h/.local/share", "/usr/local/share", "/usr/share"}},
      {"no home", nullptr, nullptr, "/a", {"/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three guards are destroyed in reverse order at the end of each iteration, so every case
    // starts from the environment the process had.
    const ScopedEnvironment home("HOME", c.home);
    const ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
    const ScopedEnvironment dataDirs("XDG_DATA_DIRS", c.dataDirs);
    EXPECT_EQ(IconSearchPaths::fromEnvironment().dataDirs, c.expected);
  }
}

}  // namespace
}  // namespace orvalith
