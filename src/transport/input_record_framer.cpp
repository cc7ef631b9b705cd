/*
 * Accumulates received bytes and consumes every complete length-prefixed record the buffer holds,
 * passing records of exactly InputEvent::kSize bytes to InputEvent::from; a partial record stays
 * buffered for the next feed.
 */
#include "transport/input_record_framer.h"

namespace orvalith {

bool InputRecordFramer::feed(std::span<const std::uint8_t> bytes,
                             const std::function<void(const InputEvent&)>& onEvent) {
  accumBuffer_.insert(accumBuffer_.end(), bytes.begin(), bytes.end());
  std::size_t offset = 0;
  // Example: 20 buffered bytes holding one 12-byte record consume 4 + 12 = 16 bytes; the 4 left
  // are read as the next header, and the loop breaks until that record's body arrives.
  while (accumBuffer_.size() - offset >= 4) {
    const std::uint8_t* head = accumBuffer_.data() + offset;
    const std::uint32_t length = static_cast<std::uint32_t>(head[0]) | (head[1] << 8) |
                                 (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
    if (length > kMaxRecordLength) {
      oversizedLength_ = length;
      accumBuffer_.clear();
      return false;
    }
    if (accumBuffer_.size() - offset < 4 + std::size_t{length}) break;
    if (length == InputEvent::kSize) {
      if (const auto event = InputEvent::from(std::span(head + 4, length))) onEvent(*event);
    }
    offset += 4 + length;
  }
  // Consumed bytes are erased once, after the loop, so `head` pointers into the buffer stay valid
  // while records are parsed.
  accumBuffer_.erase(accumBuffer_.begin(),
                     accumBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

}  // namespace orvalith
