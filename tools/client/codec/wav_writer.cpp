/*
 * Writes a 44-byte PCM header as soon as the file opens, then appends raw samples while counting
 * their bytes. finish seeks back and rewrites the header with the real sizes, then closes the
 * file. It runs at most once, and the destructor calls it and swallows its WavError.
 */
#include "codec/wav_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvalith {
namespace {

// Little-endian byte order, as the RIFF header fields require.
void putU16(char* out, std::uint16_t value) {
  out[0] = static_cast<char>(value);
  out[1] = static_cast<char>(value >> 8);
}

void putU32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path, int sampleRate, int channels)
    : file_(path, std::ios::binary | std::ios::trunc),
      path_(path),
      sampleRate_(sampleRate),
      channels_(channels) {
  if (!file_) throw WavError(fmt::format("cannot open {} for writing", path.string()));
  writeHeader();
}

// A destructor must not throw, so a failure to finalize the header is dropped here.
WavWriter::~WavWriter() {
  try {
    finish();
  } catch (const WavError&) {
  }
}

void WavWriter::write(std::span<const std::int16_t> samples) {
  // WAV is little-endian, like every machine this runs on.
  file_.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size_bytes()));
  // Counted before the stream check, so a failed write still throws right after.
  dataBytes_ += samples.size_bytes();
  if (!file_) throw WavError(fmt::format("cannot write {}", path_.string()));
}

void WavWriter::finish() {
  // finished_ is set first, so a finish that throws is not retried by the destructor.
  if (finished_) return;
  finished_ = true;
  file_.seekp(0);
  writeHeader();
  file_.close();
  if (!file_) throw WavError(fmt::format("cannot write {}", path_.string()));
}

void WavWriter::writeHeader() {
  std::array<char, 44> header{};
  // Clamped so that 36 + data still fits the 32-bit RIFF size field.
  const auto data =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes_, 0xffffffffu - 36));
  // Two bytes per sample per channel: stereo gives 4, and at 48000 Hz a byte rate of 192000.
  const auto blockAlign = static_cast<std::uint16_t>(channels_ * 2);
  std::copy_n("RIFF", 4, header.begin());
  // The RIFF size counts everything after its first 8 bytes: the remaining 36 header bytes plus
  // the data.
  putU32(&header[4], 36 + data);
  std::copy_n("WAVEfmt ", 8, header.begin() + 8);
  putU32(&header[16], 16);
  putU16(&header[20], 1);  // PCM
  putU16(&header[22], static_cast<std::uint16_t>(channels_));
  putU32(&header[24], static_cast<std::uint32_t>(sampleRate_));
  putU32(&header[28], static_cast<std::uint32_t>(sampleRate_) * blockAlign);
  putU16(&header[32], blockAlign);
  putU16(&header[34], 16);
  std::copy_n("data", 4, header.begin() + 36);
  putU32(&header[40], data);
  file_.write(header.data(), header.size());
}

}  // namespace orvalith
