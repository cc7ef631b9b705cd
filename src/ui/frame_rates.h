#pragma once

#include <array>
#include <cstdint>

namespace orvalith {

// The target frame rates the settings views offer, in Hz: the refresh rates headsets display at.
inline constexpr std::array<std::uint32_t, 4> kFrameRates = {60, 72, 90, 120};

}  // namespace orvalith
