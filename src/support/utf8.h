#pragma once

#include <string>
#include <string_view>

namespace orvalith {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// `bytes` with every byte that does not belong to a well-formed sequence replaced by U+FFFD.
std::string withReplacementCharacters(std::string_view bytes);

}  // namespace orvalith
