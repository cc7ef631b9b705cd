#pragma once

#include <cstdint>

namespace orvalith::bgra_to_i420 {

// Fixed point with 15 fraction bits, so that the coefficients fit 16-bit lanes; chroma works on
// sums of four pixels, hence two bits more there.
constexpr int kLumaShift = 15;
constexpr int kChromaShift = kLumaShift + 2;

struct Coefficients {
  std::int16_t yr, yg, yb;
  std::int32_t yOffset;
  std::int16_t ur, ug, ub, vr, vg, vb;
  std::int32_t cOffset;
};

// Whether the rows below can run here (the processor has AVX2).
bool haveVectorRows();

// Convert the leading part of a row that whole vectors cover, with the same arithmetic as the
// portable loops; they return how many pixels (luma) or 2x2 blocks (chroma) they did.
int lumaRowVector(const std::uint32_t* src, std::uint8_t* dst, int count, const Coefficients& k);
int chromaRowVector(const std::uint32_t* row0, const std::uint32_t* row1, std::uint8_t* u,
                    std::uint8_t* v, int pairs, const Coefficients& k);

}  // namespace orvalith::bgra_to_i420
