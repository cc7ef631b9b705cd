#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "codec/h264_decoder.h"
#include "codec/opus_audio_decoder.h"
#include "codec/wav_writer.h"
#include "options/client_options.h"
#include "record/audio_stream_monitor.h"
#include "record/video_stream_monitor.h"
#include "session/client_session.h"

namespace orvalith {

// The `stream` command: starts one stream per window named, records and checks their video (and
// the host's audio) for the given time, stops them and reports. Runs on the caller's thread.
class StreamRecorder {
 public:
  using Clock = std::chrono::steady_clock;

  StreamRecorder(const ClientOptions& options, std::ostream& out, std::ostream& err);
  ~StreamRecorder();

  // The exit status: 0 when frames arrived and everything followed the protocol.
  int run();

 private:
  // One stream of the session: its checks, its decoder and its files.
  struct Recording {
    Recording(std::uint32_t window, std::uint8_t streamId, std::string files)
        : windowId(window), video(streamId), fileSuffix(std::move(files)) {}

    std::uint32_t windowId;
    VideoStreamMonitor video;
    std::string fileSuffix;  // "" for the first window, "-2", "-3"... for the others
    H264Decoder decoder;
    std::ofstream file;
    std::vector<double> decodeMilliseconds;  // packet read to picture decoded
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sizeMismatchReported;
    bool stopConfirmed = false;
  };

  std::vector<std::uint32_t> resolveWindows();
  Recording* recordingOf(std::uint8_t streamId);
  void record();
  void handle(ClientEvent& event);
  void handleSignaling(const std::string& text);
  void handleVideo(const ClientEvent& event);
  void handleAudio(const ClientEvent& event);
  void decode(Recording& recording, std::vector<ReceivedVideoPacket> packets);
  void decodeReady(Clock::time_point now);
  void logCentreFlip(const Recording& recording);
  void sendActions();
  void fail(std::string description);
  void reportVideo(Recording& recording, std::vector<std::string>& problems);
  int report();

  const ClientOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  ClientSession session_;
  std::vector<std::unique_ptr<Recording>> recordings_;  // in the order of the windows named
  AudioStreamMonitor audio_;
  OpusAudioDecoder opus_;
  std::unique_ptr<WavWriter> wav_;
  std::vector<std::string> failures_;  // not protocol violations, but the run failed
  std::uint64_t otherStreamPackets_ = 0;
  std::uint64_t keyframeRequests_ = 0;
  std::ofstream flipLog_;
  int centreState_ = -1;  // -1 unknown, 0 dark, 1 bright
  std::uint64_t flips_ = 0;
  bool stopped_ = false;  // the run ends early (closed channel, host error)
  bool signalingClosed_ = false;
};

int runStream(const ClientOptions& options, std::ostream& out, std::ostream& err);

}  // namespace orvalith
