#pragma once

#include <optional>
#include <string>

namespace orvalith::wlr {

// Why the wlroots backends cannot serve this session (no compositor, a compositor without the
// protocols, no sway IPC), in words for the log; none when they can.
std::optional<std::string> wlrootsDesktopMissing();

// Why input cannot be injected (no compositor, or no virtual pointer and keyboard); none when it
// can.
std::optional<std::string> wlrootsInputMissing();

}  // namespace orvalith::wlr
