/*
 * Builds EncoderErrors through the two factories, which are the private constructor's only
 * callers; each puts the step that failed in front of the platform encoder's reason.
 */
#include "media/encoder_error.h"

#include <fmt/format.h>

namespace orvalith {

EncoderError::EncoderError(Code code, const std::string& description)
    : std::runtime_error(description), code_(code) {}

EncoderError EncoderError::createSessionFailed(std::string_view reason) {
  return {Code::createSessionFailed, fmt::format("Failed to create H.264 encoder: {}", reason)};
}

EncoderError EncoderError::encodeFailed(std::string_view reason) {
  return {Code::encodeFailed, fmt::format("Encode failed: {}", reason)};
}

}  // namespace orvalith
