/*
 * Creates a wl_buffer backed by an anonymous memfd. The file is sized to stride * height and
 * mapped shared, so the compositor's writes show through data(), and it is handed to the
 * compositor through a one-off pool. Every failure undoes what was already made and returns null.
 */
#include "platform/wlroots/shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <new>

namespace orvalith::wlr {

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, std::uint32_t format, int width,
                                             int height, int stride) {
  // Four bytes per pixel: a width of 100 needs a stride of at least 400.
  if (!shm || width <= 0 || height <= 0 || stride < width * 4) return nullptr;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("orvalith-capture", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // Made inside a Wayland event callback: nothing may throw through the C library.
  std::unique_ptr<ShmBuffer> buffer(new (std::nothrow) ShmBuffer());
  if (!buffer) {
    munmap(data, size);
    close(fd);
    return nullptr;
  }
  buffer->data_ = static_cast<std::uint8_t*>(data);
  buffer->size_ = size;
  buffer->format_ = format;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->stride_ = stride;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  buffer->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  // The buffer keeps the pool's memory alive on both sides.
  wl_shm_pool_destroy(pool);
  // The mapping and the buffer now hold the memory, so the descriptor is no longer needed.
  close(fd);
  return buffer;
}

ShmBuffer::~ShmBuffer() {
  // The Wayland buffer goes before the memory it refers to is unmapped.
  if (buffer_) wl_buffer_destroy(buffer_);
  if (data_) munmap(data_, size_);
}

}  // namespace orvalith::wlr
