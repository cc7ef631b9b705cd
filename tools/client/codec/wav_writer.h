#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>

namespace orvalith {

class WavError : public std::runtime_error {
 public:
  explicit WavError(const std::string& description) : std::runtime_error(description) {}
};

// Streams interleaved 16-bit PCM into a RIFF/WAVE file; the sizes in the header are written by
// finish (or the destructor).
class WavWriter {
 public:
  WavWriter(const std::filesystem::path& path, int sampleRate, int channels);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(std::span<const std::int16_t> samples);
  void finish();
  std::uint64_t frames() const { return dataBytes_ / (2u * static_cast<unsigned>(channels_)); }

 private:
  void writeHeader();

  std::ofstream file_;
  std::filesystem::path path_;
  int sampleRate_;
  int channels_;
  std::uint64_t dataBytes_ = 0;
  bool finished_ = false;
};

}  // namespace orvalith
