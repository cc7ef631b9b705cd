#pragma once

#include <cstdint>
#include <optional>

#include "platform/pixel_compose.h"

namespace orvalith::wlr {

// How a wl_shm format keeps its colours; none for the formats a copy cannot be read in (anything
// but 32-bit RGB).
std::optional<ChannelOrder> channelOrderOf(std::uint32_t format);

}  // namespace orvalith::wlr
