#pragma once

#include <stdexcept>
#include <string>

namespace orvalith {

// The host broke the wire protocol; the description says how.
class ProtocolError : public std::runtime_error {
 public:
  explicit ProtocolError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace orvalith
