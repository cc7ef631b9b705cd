#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/h264_encoder.h"

namespace orvalith {

// A scripted H264Encoder for tests. Every encoded frame becomes one slice NAL unit (IDR when it is
// a key frame) whose body is the frame index as 8 big-endian bytes, preceded by an SEI unit. The
// first frame of a session and every forced frame are key frames. State shared with the test
// lives in `Script`, which outlives the encoders a factory makes.
class FakeH264Encoder final : public H264Encoder {
 public:
  struct Call {
    std::int64_t frameIndex = 0;
    bool forceKeyFrame = false;
    int pictureWidth = 0;
    int pictureHeight = 0;
    std::uint64_t firstRowHash = 0;  // FNV-1a of the first luma row: what the picture was
  };

  struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    // Scripted behaviour.
    std::optional<std::string> openFailure;  // `open` fails with this description
    int failuresLeft = 0;                    // that many encodes fail first
    H264ParameterSets parameterSets{std::vector<std::uint8_t>{0x67, 0x4d, 0x00, 0x1f},
                                    std::vector<std::uint8_t>{0x68, 0xee, 0x3c, 0x80}};
    bool blocked = false;  // while set, `encode` waits (to let frames pile up in front of it)
    std::chrono::milliseconds encodeDelay{0};  // every `encode` takes this long
    // Observations.
    std::vector<H264EncoderSettings> opened;
    std::vector<int> adaptedRates;
    std::vector<bool> adaptedSteady;
    std::vector<std::uint64_t> bitrateLimits;
    std::vector<Call> calls;
    int closes = 0;

    void setFailures(int count) {
      std::lock_guard lock(mutex);
      failuresLeft = count;
    }
    void setEncodeDelay(std::chrono::milliseconds value) {
      std::lock_guard lock(mutex);
      encodeDelay = value;
    }
    void setBlocked(bool value) {
      {
        std::lock_guard lock(mutex);
        blocked = value;
      }
      changed.notify_all();
    }
    // True once `count` frames have entered `encode`; false after `timeout`.
    bool waitForCalls(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, timeout, [&] { return calls.size() >= count; });
    }
  };

  static constexpr std::chrono::seconds kMaxBlock{10};

  explicit FakeH264Encoder(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // H264Encoder
  std::string_view name() const override { return "fake"; }
  void open(const H264EncoderSettings& settings) override {
    std::lock_guard lock(script_->mutex);
    script_->opened.push_back(settings);
    open_ = !script_->openFailure;
    first_ = true;
    if (!open_) {
      throw H264EncoderError(H264EncoderError::Kind::openFailed, *script_->openFailure);
    }
  }
  void close() override {
    std::lock_guard lock(script_->mutex);
    if (open_) ++script_->closes;
    open_ = false;
  }
  bool isOpen() const override { return open_; }
  std::optional<H264EncodedPicture> encode(const I420Picture& picture, std::int64_t frameIndex,
                                           bool forceKeyFrame) override {
    std::unique_lock lock(script_->mutex);
    std::uint64_t firstRowHash = 0xcbf29ce484222325;
    for (int i = 0; i < picture.width(); ++i) {
      firstRowHash = (firstRowHash ^ picture.planes().y[i]) * 0x100000001b3;
    }
    script_->calls.push_back(
        {frameIndex, forceKeyFrame, picture.width(), picture.height(), firstRowHash});
    script_->changed.notify_all();
    // Bounded, so that a test that forgets to unblock fails instead of hanging.
    script_->changed.wait_for(lock, kMaxBlock, [&] { return !script_->blocked; });
    if (const auto delay = script_->encodeDelay; delay.count() > 0) {
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
    }
    if (script_->failuresLeft > 0) {
      --script_->failuresLeft;
      throw H264EncoderError(H264EncoderError::Kind::encodeFailed, "scripted encode failure");
    }
    const bool key = first_ || forceKeyFrame;
    first_ = false;
    payload_ = {0, 0, 0, 2, 0x06, 0x05};  // an SEI unit
    payload_.insert(payload_.end(), {0, 0, 0, 9, static_cast<std::uint8_t>(key ? 0x65 : 0x41)});
    for (int shift = 56; shift >= 0; shift -= 8) {
      payload_.push_back(
          static_cast<std::uint8_t>(static_cast<std::uint64_t>(frameIndex) >> shift));
    }
    return H264EncodedPicture{payload_, key, frameIndex};
  }
  void adaptToSource(int fps, bool steady) override {
    std::lock_guard lock(script_->mutex);
    script_->adaptedRates.push_back(fps);
    script_->adaptedSteady.push_back(steady);
  }
  void limitBitrate(std::uint64_t bitsPerSecond) override {
    std::lock_guard lock(script_->mutex);
    script_->bitrateLimits.push_back(bitsPerSecond);
  }
  std::optional<H264EncodedPicture> flush() override { return std::nullopt; }
  H264ParameterSets parameterSets() override {
    std::lock_guard lock(script_->mutex);
    return script_->parameterSets;
  }

 private:
  std::shared_ptr<Script> script_;
  bool open_ = false;
  bool first_ = true;
  std::vector<std::uint8_t> payload_;
};

}  // namespace orvalith
