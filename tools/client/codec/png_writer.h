#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "codec/decoded_picture.h"

namespace orvalith {

class PngError : public std::runtime_error {
 public:
  explicit PngError(const std::string& description) : std::runtime_error(description) {}
};

// Writes an 8-bit RGB PNG; throws PngError when the file cannot be written.
void writePng(const std::filesystem::path& path, const DecodedPicture& picture);

}  // namespace orvalith
