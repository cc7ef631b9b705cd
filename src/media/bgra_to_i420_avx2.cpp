#include "media/bgra_to_i420_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// 32-bit vector multiplies are slow on many processors (several micro-operations each), and the
// compiler's vectorised loops lean on them; here the pixels widen to 16-bit lanes and each pair
// of channels is multiplied and summed in one step (vpmaddwd), as libyuv does.

namespace orvalith::bgra_to_i420 {

#if defined(__x86_64__)

bool haveVectorRows() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

namespace {

// 16-bit B, G, R, A lanes of two pixels per 128-bit half, times (cb, cg, cr, 0), summed per pixel
// into 32-bit lanes by the caller's horizontal add.
[[gnu::target("avx2")]] __m256i channelCoefficients(std::int16_t cb, std::int16_t cg,
                                                    std::int16_t cr) {
  return _mm256_setr_epi16(cb, cg, cr, 0, cb, cg, cr, 0, cb, cg, cr, 0, cb, cg, cr, 0);
}

}  // namespace

[[gnu::target("avx2")]] int lumaRowVector(const std::uint32_t* src, std::uint8_t* dst, int count,
                                          const Coefficients& k) {
  const __m256i coefficients = channelCoefficients(k.yb, k.yg, k.yr);
  const __m256i offset = _mm256_set1_epi32(k.yOffset);
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x + 8));
    // Per 128-bit half, unpacklo takes its pixels 0-1 and unpackhi 2-3; the horizontal add puts
    // a half's four pixels in order.
    const __m256i y0 =
        _mm256_hadd_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(p0, zero), coefficients),
                          _mm256_madd_epi16(_mm256_unpackhi_epi8(p0, zero), coefficients));
    const __m256i y1 =
        _mm256_hadd_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(p1, zero), coefficients),
                          _mm256_madd_epi16(_mm256_unpackhi_epi8(p1, zero), coefficients));
    // Halves: (0-3, 8-11) and (4-7, 12-15) after the pack; the shuffle restores the order.
    const __m256i words =
        _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(y0, offset), kLumaShift),
                           _mm256_srai_epi32(_mm256_add_epi32(y1, offset), kLumaShift));
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                     _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return x;
}

namespace {

// Channel sums of the 2x2 blocks of eight columns of two rows: 16-bit B, G, R, A of blocks 0-1
// in the low half and 2-3 in the high half.
[[gnu::target("avx2")]] __m256i blockSums(const std::uint32_t* row0, const std::uint32_t* row1) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0));
  const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1));
  // Per half: pixels 0-1 (lo) and 2-3 (hi), the two rows added.
  const __m256i lo =
      _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
  const __m256i hi =
      _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
  // Even pixels plus odd pixels: blocks (0+1, 2+3) per half.
  return _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
}

// U and V of the blocks in `sums`: 32-bit (U0, U1, V0, V1) in the low half, (U2, U3, V2, V3) in
// the high half, shifted into range but not yet packed.
[[gnu::target("avx2")]] __m256i chromaOfBlocks(__m256i sums, __m256i uCoefficients,
                                               __m256i vCoefficients, __m256i offset) {
  const __m256i uv = _mm256_hadd_epi32(_mm256_madd_epi16(sums, uCoefficients),
                                       _mm256_madd_epi16(sums, vCoefficients));
  return _mm256_srai_epi32(_mm256_add_epi32(uv, offset), kChromaShift);
}

}  // namespace

[[gnu::target("avx2")]] int chromaRowVector(const std::uint32_t* row0, const std::uint32_t* row1,
                                            std::uint8_t* u, std::uint8_t* v, int pairs,
                                            const Coefficients& k) {
  const __m256i uCoefficients = channelCoefficients(k.ub, k.ug, k.ur);
  const __m256i vCoefficients = channelCoefficients(k.vb, k.vg, k.vr);
  const __m256i offset = _mm256_set1_epi32(k.cOffset);
  // Packed bytes come as U0 U1 V0 V1 U4 U5 V4 V5 U2 U3 V2 V3 U6 U7 V6 V7: U to the low eight,
  // V to the high eight.
  const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15);
  int i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const __m256i first =
        chromaOfBlocks(blockSums(row0 + 2 * i, row1 + 2 * i), uCoefficients, vCoefficients, offset);
    const __m256i second = chromaOfBlocks(blockSums(row0 + 2 * i + 8, row1 + 2 * i + 8),
                                          uCoefficients, vCoefficients, offset);
    const __m256i words = _mm256_packs_epi32(first, second);
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)), order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_unpackhi_epi64(bytes, bytes));
  }
  return i;
}

#else

bool haveVectorRows() { return false; }
int lumaRowVector(const std::uint32_t*, std::uint8_t*, int, const Coefficients&) { return 0; }
int chromaRowVector(const std::uint32_t*, const std::uint32_t*, std::uint8_t*, std::uint8_t*, int,
                    const Coefficients&) {
  return 0;
}

#endif

}  // namespace orvalith::bgra_to_i420
