#include "media/encoder_error.h"

#include <fmt/format.h>

namespace orvalith {

EncoderError::EncoderError(Code code, std::int32_t status, const std::string& description)
    : std::runtime_error(description), code_(code), status_(status) {}

EncoderError EncoderError::createSessionFailed(std::int32_t status) {
  return {Code::createSessionFailed, status,
          fmt::format("Failed to create H.264 encoder: {}", status)};
}

EncoderError EncoderError::encodeFailed(std::int32_t status) {
  return {Code::encodeFailed, status, fmt::format("Encode failed: {}", status)};
}

}  // namespace orvalith
