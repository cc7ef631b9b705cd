#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvalith {

// A failure of the video encoder, with the platform's status.
class EncoderError : public std::runtime_error {
 public:
  enum class Code { createSessionFailed, encodeFailed };

  static EncoderError createSessionFailed(std::int32_t status);
  static EncoderError encodeFailed(std::int32_t status);

  Code code() const { return code_; }
  std::int32_t status() const { return status_; }
  const char* description() const { return what(); }

 private:
  EncoderError(Code code, std::int32_t status, const std::string& description);

  Code code_;
  std::int32_t status_;
};

}  // namespace orvalith
