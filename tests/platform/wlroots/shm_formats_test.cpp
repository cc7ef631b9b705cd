/*
 * Checks which wl_shm formats map to a whole-byte channel order: XRGB8888 reads as bgrx and
 * ABGR8888 as rgbx, while RGB565 and 2101010 give none.
 */
#include "platform/wlroots/shm_formats.h"

#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

namespace orvalith::wlr {
namespace {

TEST(ShmFormatsTest, OnlyWholeRgbFormatsAreRead) {
  EXPECT_EQ(channelOrderOf(WL_SHM_FORMAT_XRGB8888), ChannelOrder::bgrx);
  EXPECT_EQ(channelOrderOf(WL_SHM_FORMAT_ABGR8888), ChannelOrder::rgbx);
  EXPECT_EQ(channelOrderOf(WL_SHM_FORMAT_RGB565), std::nullopt);
  EXPECT_EQ(channelOrderOf(WL_SHM_FORMAT_XRGB2101010), std::nullopt);
}

}  // namespace
}  // namespace orvalith::wlr
