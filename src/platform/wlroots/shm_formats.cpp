/*
 * Tells how a 32-bit wl_shm pixel format lays out its colour bytes in memory; any other format
 * gets no order.
 */
#include "platform/wlroots/shm_formats.h"

#include <wayland-client-protocol.h>

namespace orvalith::wlr {

std::optional<ChannelOrder> channelOrderOf(std::uint32_t format) {
  switch (format) {
    // wl_shm formats are little-endian words, so XRGB8888 lies in memory as blue, green, red, then
    // the unused byte.
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
      return ChannelOrder::bgrx;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      return ChannelOrder::rgbx;
    default:
      return std::nullopt;
  }
}

}  // namespace orvalith::wlr
