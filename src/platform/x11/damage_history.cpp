/*
 * Rectangle helpers and a bounded log of damage per read that says how much of each pool buffer is
 * out of date. record numbers changes from 1 and drops the oldest beyond depth, and staleArea
 * unions the changes a buffer has not yet seen.
 */
#include "platform/x11/damage_history.h"

#include <algorithm>

namespace orvalith {

PixelRect PixelRect::united(const PixelRect& other) const {
  if (other.empty()) return *this;
  if (empty()) return other;
  return PixelRect{std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1),
                   std::max(y1, other.y1)};
}

PixelRect PixelRect::clipped(int width, int height) const {
  PixelRect result{std::max(x0, 0), std::max(y0, 0), std::min(x1, width), std::min(y1, height)};
  return result.empty() ? PixelRect{} : result;
}

void DamageHistory::record(const PixelRect& damage) {
  changes_.emplace_back(++sequence_, damage);
  while (changes_.size() > depth_) changes_.pop_front();
}

std::optional<PixelRect> DamageHistory::staleArea(const void* buffer) const {
  const auto it = buffers_.find(buffer);
  if (it == buffers_.end()) return std::nullopt;
  const std::uint64_t held = it->second.sequence;
  // Every change after `held` must still be known.
  if (changes_.empty() || changes_.front().first > held + 1) return std::nullopt;
  PixelRect area = it->second.overlay;
  for (const auto& [sequence, change] : changes_) {
    if (sequence > held) area = area.united(change);
  }
  return area;
}

void DamageHistory::filled(const void* buffer, const PixelRect& overlay) {
  buffers_[buffer] = BufferState{sequence_, overlay};
}

void DamageHistory::reset() {
  changes_.clear();
  buffers_.clear();
}

}  // namespace orvalith
