// What the window list tells a client: each offered window in the protocol's terms, with its
// application's icon as a 64x64 PNG in Base64.
#include "engine/window_listing.h"

#include <gtest/gtest.h>

#include "desktop_window_record.h"
#include "engine/icon_encoder.h"
#include "media/window_enumerator.h"
#include "platform/fake/fake_screen_capture_service.h"

namespace orvalith {
namespace {

using testing::windowRecord;

// Every pixel gets the same ARGB value, and the pixel count always equals width × height, unlike
// the truncated image at 71.
IconImage solidIcon(int width, int height, std::uint32_t argb) {
  return IconImage{width, height, std::vector<std::uint32_t>(width * height, argb)};
}

class WindowListingTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeScreenCaptureService> service_ = std::make_shared<FakeScreenCaptureService>();
  // The enumerator reads from the same fake service that holds the icons, so each test's
  // setContent decides what capturableWindows returns.
  WindowEnumerator enumerator_{service_, /*hostProcessId=*/777, "OrvalithHost"};
};

TEST_F(WindowListingTest, BuildsWindowInfoFromTheRecord) {
  // Window 5 has fractional geometry and an application; window 6 has neither an application nor
  // icons.
  service_->setContent({{windowRecord(5, "Editor", {-3.7, 20.9, 640.8, 480.2},
                                      WindowApplication{"Gedit", "gedit", 42}),
                         windowRecord(6, "Bare", {0, 0, 100, 100}, std::nullopt)},
                        {}});
  service_->setIcons(5, {solidIcon(64, 64, 0xFF336699)});
  const std::vector<WindowInfo> listed =
      describeWindows(enumerator_.capturableWindows(), *service_);
  ASSERT_EQ(listed.size(), 2u);
  // Fractions are cut toward zero: -3.7, 20.9, 640.8 and 480.2 become -3, 20, 640 and 480. The
  // icon text is copied from the result, so this comparison checks every other field.
  WindowInfo expected{
      5, "Editor", "gedit", "Gedit", -3, 20, 640, 480, false, true, listed[0].iconBase64};
  EXPECT_EQ(listed[0], expected);
  EXPECT_FALSE(listed[0].iconBase64.empty());
  // A window with no application lists empty names and no icon rather than being dropped.
  EXPECT_EQ(listed[1].processName, "");
  EXPECT_EQ(listed[1].className, "");
  EXPECT_EQ(listed[1].iconBase64, "");
}

TEST_F(WindowListingTest, SameIconGivesSameText) {
  service_->setContent(
      {{windowRecord(1, "One", {0, 0, 100, 100}), windowRecord(2, "Two", {0, 0, 100, 100})}, {}});
  // Both windows get identical image sets, so encoding must depend only on the pixels.
  service_->setIcons(1, {solidIcon(32, 32, 0x80FF0000), solidIcon(128, 128, 0xFF00FF00)});
  service_->setIcons(2, {solidIcon(32, 32, 0x80FF0000), solidIcon(128, 128, 0xFF00FF00)});
  const std::vector<WindowInfo> listed =
      describeWindows(enumerator_.capturableWindows(), *service_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].iconBase64, listed[1].iconBase64);
}

TEST(IconEncoderTest, ChoosesClosestSizeAboveElseLargest) {
  struct Case {
    std::vector<int> sides;
    int chosen;
  };
  // The aim is 64: from 16, 32 and 48 nothing reaches it, so the largest, 48, is chosen; 64 is
  // taken exactly; 96 is the smallest at or above 64; with 512 and 24, 512 is chosen; an empty set
  // gives null.
  const Case cases[] = {
      {{16, 32, 48}, 48}, {{16, 256, 128, 64}, 64}, {{16, 96, 128}, 96}, {{512, 24}, 512}, {{}, 0},
  };
  for (const Case& c : cases) {
    std::vector<IconImage> images;
    for (int side : c.sides) images.push_back(solidIcon(side, side, 0xFFFFFFFF));
    const IconImage* chosen = IconEncoder::chooseImage(images);
    // A null choice counts as width 0 so the empty case compares like the others.
    EXPECT_EQ(chosen ? chosen->width : 0, c.chosen);
  }
  // 10 pixels for an 8x8 image (64 needed) makes the only candidate unusable, so nothing is
  // chosen.
  IconImage truncated{8, 8, std::vector<std::uint32_t>(10)};
  EXPECT_EQ(IconEncoder::chooseImage({truncated}), nullptr);
}

TEST(IconEncoderTest, ScalingAveragesWithPremultipliedAlpha) {
  // Left half opaque red, right half transparent white: the colour must stay pure red where the
  // two meet (a non-premultiplied average would turn it pink).
  IconImage image{128, 128, std::vector<std::uint32_t>(128 * 128)};
  for (int y = 0; y < 128; ++y) {
    // Columns 0 to 62 are red and 63 to 127 are clear, so after halving, output column 31
    // straddles the boundary.
    for (int x = 0; x < 128; ++x) image.argb[y * 128 + x] = x < 63 ? 0xFFFF0000 : 0x00FFFFFF;
  }
  const std::vector<std::uint8_t> rgba = IconEncoder::scaleToRGBA(image);
  // The output is always 64x64 RGBA at 4 bytes a pixel, 16384 bytes, here scaled down by 2 on each
  // side.
  ASSERT_EQ(rgba.size(), 64u * 64 * 4);
  auto pixel = [&](int x, int y) { return &rgba[(y * 64 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[0], 255);
  EXPECT_EQ(pixel(0, 0)[3], 255);
  const std::uint8_t* edge = pixel(31, 10);  // covers source columns 62 (red) and 63 (clear)
  EXPECT_EQ(edge[0], 255);
  EXPECT_EQ(edge[1], 0);
  EXPECT_EQ(edge[2], 0);
  // The alpha average of 255 and 0 is 127.5, so 127 or 128 are both accepted.
  EXPECT_NEAR(edge[3], 128, 1);
  // Output column 40 covers source columns 80 and 81, both clear.
  EXPECT_EQ(pixel(40, 10)[3], 0);
}

TEST(IconEncoderTest, Base64MatchesTheStandardVectors) {
  // One leftover byte gives two '=' and two leftover bytes give one; the length-3 constructor
  // keeps the trailing zero byte that a C string would drop.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(IconEncoder::base64(bytes), encoded);
  }
  // 100 bytes encode to 136 characters, all on one line with no line breaks.
  EXPECT_EQ(IconEncoder::base64(std::vector<std::uint8_t>(100, 0)).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace orvalith
