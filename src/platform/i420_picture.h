#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalith {

// Writable planes of a 4:2:0 picture; chroma planes are (width + 1) / 2 by (height + 1) / 2.
struct I420Planes {
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  int strideY = 0;
  int strideU = 0;
  int strideV = 0;
  int width = 0;
  int height = 0;
};

// A Y'CbCr 4:2:0 picture in three planes of one allocation, rows padded to 32 bytes: what the
// encoder consumes, filled before it is handed over.
class I420Picture {
 public:
  I420Picture(int width, int height);
  // The planes point into the storage: a copy would share them.
  I420Picture(const I420Picture&) = delete;
  I420Picture& operator=(const I420Picture&) = delete;

  int width() const { return planes_.width; }
  int height() const { return planes_.height; }
  // Pointers into this picture: written through by whoever fills it, read by the encoder.
  const I420Planes& planes() const { return planes_; }

 private:
  std::vector<std::uint8_t> storage_;
  I420Planes planes_;
};

}  // namespace orvalith
