#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orvalith {

// Replaces `file` with `contents`: writes a temporary file beside it with `mode`, flushes it to
// disk, then renames it over the target, creating the directories on the way. A crash leaves
// either the old or the new file, never a torn one. False, with `failure` describing why, when a
// step failed (the temporary file is then removed).
bool writeFileAtomically(const std::filesystem::path& file, const std::string& contents,
                         mode_t mode, std::string& failure);

}  // namespace orvalith
