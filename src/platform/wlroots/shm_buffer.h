/*
 * Declares ShmBuffer, which owns one shared-memory wl_buffer and its mapping. create is the only
 * way to make one, and the destructor destroys the buffer and unmaps the memory.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Forward declarations keep the Wayland client header out of this header.
struct wl_buffer;
struct wl_shm;

namespace orvalith::wlr {

// A wl_buffer in shared memory the compositor copies pixels into.
class ShmBuffer {
 public:
  // Null when the memory cannot be made or mapped.
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, std::uint32_t format, int width, int height,
                                           int stride);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* get() const { return buffer_; }
  const std::uint8_t* data() const { return data_; }
  // True only when all four values are equal, so any change of format or layout calls for a new
  // buffer.
  bool matches(std::uint32_t format, int width, int height, int stride) const {
    return format == format_ && width == width_ && height == height_ && stride == stride_;
  }
  std::uint32_t format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }

 private:
  // Private, so every instance comes from create with its memory already mapped.
  ShmBuffer() = default;

  wl_buffer* buffer_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
};

}  // namespace orvalith::wlr
