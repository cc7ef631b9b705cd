#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvalith {

// A BGRA frame (byte order B, G, R, A; alpha 0xFF for captured pixels) with rows aligned to 32
// bytes. Frames are shared as std::shared_ptr<PixelBuffer>; a pooled frame goes back to its pool
// when the last reference is dropped.
class PixelBuffer {
 public:
  static constexpr std::size_t kRowAlignment = 32;

  // An unpooled frame, zero-filled (transparent black).
  PixelBuffer(int width, int height);
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes from one row to the next; a multiple of kRowAlignment, at least width * 4.
  std::size_t stride() const { return stride_; }
  std::size_t byteSize() const { return stride_ * static_cast<std::size_t>(height_); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* row(int y) { return data_ + stride_ * static_cast<std::size_t>(y); }
  const std::uint8_t* row(int y) const { return data_ + stride_ * static_cast<std::size_t>(y); }

  // Presentation time in seconds (capture clock); set by whoever fills the frame.
  double presentationTime = 0;

 private:
  int width_;
  int height_;
  std::size_t stride_;
  std::uint8_t* data_;
};

// At most `capacity` frames of one size; frames return here when their last reference goes.
// Thread-safe. Create with `create`.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  static std::shared_ptr<PixelBufferPool> create(int width, int height, std::size_t capacity);

  // A free frame (contents left from its last use), or null when all `capacity` are in use.
  std::shared_ptr<PixelBuffer> acquire();

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t capacity() const { return capacity_; }

 private:
  PixelBufferPool(int width, int height, std::size_t capacity);
  void release(std::unique_ptr<PixelBuffer> buffer);

  int width_;
  int height_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PixelBuffer>> free_;
  std::size_t created_ = 0;
};

}  // namespace orvalith
