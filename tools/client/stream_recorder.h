#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "client/audio_stream_monitor.h"
#include "client/client_options.h"
#include "client/client_session.h"
#include "client/h264_decoder.h"
#include "client/opus_audio_decoder.h"
#include "client/video_stream_monitor.h"
#include "client/wav_writer.h"

namespace orvalith {

// The `stream` command: starts one stream, records and checks its video (and the host's audio)
// for the given time, stops it and reports. Runs on the caller's thread.
class StreamRecorder {
 public:
  StreamRecorder(const ClientOptions& options, std::ostream& out, std::ostream& err);
  ~StreamRecorder();

  // The exit status: 0 when frames arrived and everything followed the protocol.
  int run();

 private:
  std::uint32_t resolveWindow();
  void record();
  void handle(ClientEvent& event);
  void handleSignaling(const std::string& text);
  void handleVideo(const ClientEvent& event);
  void handleAudio(const ClientEvent& event);
  void decode(std::vector<ReceivedVideoPacket> packets);
  void logCentreFlip();
  void sendActions();
  void fail(std::string description);
  int report();

  const ClientOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  ClientSession session_;
  std::uint32_t windowId_ = 0;
  std::optional<VideoStreamMonitor> video_;
  AudioStreamMonitor audio_;
  H264Decoder decoder_;
  OpusAudioDecoder opus_;
  std::ofstream videoFile_;
  std::unique_ptr<WavWriter> wav_;
  std::vector<std::string> failures_;  // not protocol violations, but the run failed
  std::uint64_t otherStreamPackets_ = 0;
  std::uint64_t decodeErrors_ = 0;
  std::uint64_t keyframeRequests_ = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> sizeMismatchReported_;
  std::vector<double> decodeMilliseconds_;  // packet read to picture decoded
  std::ofstream flipLog_;
  int centreState_ = -1;  // -1 unknown, 0 dark, 1 bright
  std::uint64_t flips_ = 0;
  bool stopped_ = false;  // the run ends early (closed channel, host error)
  bool signalingClosed_ = false;
};

}  // namespace orvalith
