#pragma once

#include <stdexcept>

namespace orvalith {

// A failure to build the sharpening pass. The processor on the CPU needs no device, queue, shader
// or parameter buffer, so it raises none of these today; the cases stay so that callers and logs
// keep one vocabulary for every backend of the pass.
class CASError : public std::runtime_error {
 public:
  enum class Code { noDevice, noCommandQueue, shaderNotFound, bufferCreationFailed };

  explicit CASError(Code code) : std::runtime_error(description(code)), code_(code) {}

  Code code() const { return code_; }

  static const char* description(Code code) {
    switch (code) {
      case Code::noDevice:
        return "No GPU device available";
      case Code::noCommandQueue:
        return "Failed to create GPU command queue";
      case Code::shaderNotFound:
        return "CAS shader function not found";
      case Code::bufferCreationFailed:
        return "Failed to create GPU buffer";
    }
    return "Unknown CAS error";
  }

 private:
  Code code_;
};

}  // namespace orvalith
