#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvalith {

// Standard alphabet with padding; none for anything else (line breaks included).
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace orvalith
