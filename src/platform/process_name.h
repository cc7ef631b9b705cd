#pragma once

#include <cstdint>
#include <string>

namespace orvalith {

// The name the kernel gives process `pid` (its command, at most 15 bytes); empty when unknown.
std::string processName(std::int32_t pid);

}  // namespace orvalith
