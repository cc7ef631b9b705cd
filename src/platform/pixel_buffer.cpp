/*
 * Allocates zeroed BGRA frames with 32-byte aligned rows and recycles them through a pool. The
 * pool hands frames out as shared pointers whose deleter returns them. It counts the frames it has
 * made against its capacity and keeps returned ones in a free list under its mutex. A frame
 * released after its pool is gone is freed instead.
 */
#include "platform/pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvalith {

// The stride rounds width * 4 up to kRowAlignment: width 10 gives 40 bytes, stored as 64.
PixelBuffer::PixelBuffer(int width, int height)
    : width_(width),
      height_(height),
      stride_((static_cast<std::size_t>(width) * 4 + kRowAlignment - 1) / kRowAlignment *
              kRowAlignment) {
  // aligned_alloc needs a size that is a multiple of the alignment. byteSize always is, and taking
  // at least one alignment unit avoids a zero size when the width or height is 0.
  const std::size_t size = std::max<std::size_t>(byteSize(), kRowAlignment);
  data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, size));
  if (!data_) throw std::bad_alloc();
  std::memset(data_, 0, size);
}

PixelBuffer::~PixelBuffer() { std::free(data_); }

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height,
                                                         std::size_t capacity) {
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, capacity));
}

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t capacity)
    : width_(width), height_(height), capacity_(capacity) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    } else if (created_ < capacity_) {
      // The slot is claimed under the lock, but the frame is allocated after the lock is released,
      // so other callers are not held up by it.
      ++created_;
    } else {
      return nullptr;
    }
  }
  // A recycled frame keeps its old pixels and presentationTime; only a new one starts zeroed.
  if (!buffer) buffer = std::make_unique<PixelBuffer>(width_, height_);
  // The deleter hands the frame back; if the pool is gone by then, the frame is simply freed.
  return std::shared_ptr<PixelBuffer>(buffer.release(),
                                      [weakPool = weak_from_this()](PixelBuffer* released) {
                                        std::unique_ptr<PixelBuffer> owned(released);
                                        if (auto pool = weakPool.lock())
                                          pool->release(std::move(owned));
                                      });
}

void PixelBufferPool::release(std::unique_ptr<PixelBuffer> buffer) {
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(buffer));
}

}  // namespace orvalith
