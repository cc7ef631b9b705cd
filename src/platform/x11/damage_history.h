#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

namespace orvalith {

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  // The bounding box of both; an empty side does not count.
  PixelRect united(const PixelRect& other) const;
  PixelRect clipped(int width, int height) const;
  bool operator==(const PixelRect&) const = default;
};

// Which part of a recycled frame buffer is out of date. Frames are read in sequence; each read
// records the area that changed since the previous one. A buffer that last held frame k needs
// the union of the changes after k (and whatever was drawn over it) to show the newest frame,
// so a small change costs a small read even though buffers rotate through a pool.
class DamageHistory {
 public:
  // Keeps the changes of the last `depth` reads; older buffers are read whole.
  explicit DamageHistory(std::size_t depth) : depth_(depth) {}

  // Records the change read into the next frame.
  void record(const PixelRect& damage);
  // The area `buffer` must have re-read to show the newest recorded frame; none: all of it.
  std::optional<PixelRect> staleArea(const void* buffer) const;
  // `buffer` now shows the newest frame, with `overlay` drawn over it (stale next time).
  void filled(const void* buffer, const PixelRect& overlay);
  // Forgets everything: every buffer is read whole next time (size change, failed read).
  void reset();

 private:
  struct BufferState {
    std::uint64_t sequence;
    PixelRect overlay;
  };

  std::size_t depth_;
  std::uint64_t sequence_ = 0;  // of the newest recorded frame
  std::deque<std::pair<std::uint64_t, PixelRect>> changes_;
  std::unordered_map<const void*, BufferState> buffers_;
};

}  // namespace orvalith
