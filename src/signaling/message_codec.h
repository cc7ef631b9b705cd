#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "signaling/messages.h"

namespace orvalith {

// Welcome and stream-started go out with "/" escaped as "\/"; everything sent through the
// server-wide send leaves it as is. Both are the same JSON value.
enum class SlashEscaping { escaped, unescaped };

// Compact JSON; optional members that are not given are left out.
template <typename Message>
std::string encodeMessage(const Message& message, SlashEscaping slashes = SlashEscaping::unescaped);

// Strict: a missing required member, a wrong JSON type or an integer the field cannot hold (a
// fraction, a negative value for an unsigned field, a value beyond its width) gives none. Null
// counts as absent; unknown members are ignored.
template <typename Message>
std::optional<Message> decodeMessage(std::string_view bytes);

}  // namespace orvalith
