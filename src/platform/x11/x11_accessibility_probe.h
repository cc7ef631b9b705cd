#pragma once

#include <optional>
#include <string>

namespace orvalith::x11 {

// Whether synthetic input can be injected on the display (`displayName` empty: $DISPLAY): none
// when it can, else what is missing, in words for the user. Opens a short-lived connection.
std::optional<std::string> probeInputInjection(const std::string& displayName = {});

}  // namespace orvalith::x11
