/*
 * Tests that convertToAnnexB turns a payload of 4-byte big-endian length-prefixed units into
 * start-code form, with 00 00 00 01 in front of each kept unit. The helpers build input and
 * expected output from the same unit constants, so each table row reads as units in and units out.
 * Key frames gain the SPS and then the PPS ahead of the slices. SEI, delimiter and filler units
 * are dropped. A length that is zero or runs past the end stops the walk. A second test checks
 * that an output vector handed in is emptied before it is written.
 */
#include "media/annex_b.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalith {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kSps{0x67, 0x4d, 0x00, 0x1f};
const Bytes kPps{0x68, 0xee, 0x3c, 0x80};
const Bytes kIdr{0x65, 0x88, 0x84};
const Bytes kSlice{0x41, 0x9a, 0x02};
const Bytes kSei{0x06, 0x05, 0x01};
const Bytes kDelimiter{0x09, 0xf0};
const Bytes kFiller{0x0c, 0xff, 0xff};

// Each unit gets its size as four big-endian bytes, then its bytes; kSlice (3 bytes) becomes 00 00
// 00 03 41 9a 02.
Bytes lengthPrefixed(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const auto& unit : units) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

Bytes startCoded(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const auto& unit : units) {
    // Every unit gets the same four-byte start code, so an empty list gives an empty vector.
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// a is taken by value so it can be appended to and returned without touching the caller's vector.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  Bytes payload;
  // nullopt means that parameter set is not supplied; the missing-PPS and no-parameter-sets rows
  // show the converter then writes only what it has.
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  bool isKeyFrame;
  Bytes expected;
};

TEST(AnnexBTest, ConvertsLengthPrefixedAccessUnits) {
  // In the four-byte row, 00 00 00 01 reads as a length of one with no byte after it, so nothing
  // is kept. In the running-past row the second prefix claims 50 bytes with only 2 left. In the
  // zero-length row the slice after the zero is never reached.
  const std::vector<Case> cases = {
      {"non-key frame has no parameter sets", lengthPrefixed({kSlice}), kSps, kPps, false,
       startCoded({kSlice})},
      {"key frame is SPS, PPS, slices", lengthPrefixed({kIdr, kIdr}), kSps, kPps, true,
       startCoded({kSps, kPps, kIdr, kIdr})},
      {"SEI, delimiter and filler are dropped", lengthPrefixed({kDelimiter, kSei, kSlice, kFiller}),
       kSps, kPps, false, startCoded({kSlice})},
      {"missing PPS leaves only the SPS", lengthPrefixed({kIdr}), kSps, std::nullopt, true,
       startCoded({kSps, kIdr})},
      {"no parameter sets at all", lengthPrefixed({kIdr}), std::nullopt, std::nullopt, true,
       startCoded({kIdr})},
      {"payload of exactly four bytes", Bytes{0, 0, 0, 1}, kSps, kPps, false, Bytes{}},
      {"empty payload of a key frame", Bytes{}, kSps, kPps, true, startCoded({kSps, kPps})},
      {"unit running past the end keeps the earlier ones",
       concat(lengthPrefixed({kSlice}), Bytes{0, 0, 0, 50, 0x41, 0x01}), kSps, kPps, false,
       startCoded({kSlice})},
      {"zero length stops the walk", concat(lengthPrefixed({kSlice}), lengthPrefixed({{}, kSlice})),
       kSps, kPps, false, startCoded({kSlice})},
      {"unit ending exactly at the end is kept", lengthPrefixed({kSlice, Bytes{0x41}}), kSps, kPps,
       false, startCoded({kSlice, Bytes{0x41}})},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so the trace names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convertToAnnexB(c.payload, c.sps, c.pps, c.isKeyFrame), c.expected);
  }
}

TEST(AnnexBTest, ReusedOutputIsClearedFirst) {
  // Prefilled with three IDR units so any leftover bytes would show in the comparison.
  Bytes output = startCoded({kIdr, kIdr, kIdr});
  convertToAnnexB(lengthPrefixed({kSlice}), kSps, kPps, false, output);
  EXPECT_EQ(output, startCoded({kSlice}));
}

}  // namespace
}  // namespace orvalith
