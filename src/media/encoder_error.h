#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalith {

// A failure of the video encoder, with the platform encoder's reason.
class EncoderError : public std::runtime_error {
 public:
  enum class Code { createSessionFailed, encodeFailed };

  static EncoderError createSessionFailed(std::string_view reason);
  static EncoderError encodeFailed(std::string_view reason);

  Code code() const { return code_; }
  const char* description() const { return what(); }

 private:
  EncoderError(Code code, const std::string& description);

  Code code_;
};

}  // namespace orvalith
