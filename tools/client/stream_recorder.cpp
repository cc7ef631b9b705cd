/*
 * Runs one recorded stream from start to report. run opens the output files, greets the host,
 * connects the data channels, picks the window and starts the stream, then hands over to record.
 * record loops over session events and timers until the time runs out or stopped_ is set. handle
 * routes signaling, video and audio events. Video packets pass through the VideoStreamMonitor,
 * which returns those ready to decode, and decode writes them to video.h264 and the decoder.
 * Problems go to failures_ or the monitors' violations instead of ending the run, and report turns
 * them into the summary and the exit status.
 */
#include "client/stream_recorder.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <filesystem>

#include "client/commands.h"
#include "client/png_writer.h"
#include "client/protocol_error.h"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;

// How often held packets and timers are looked at while nothing arrives.
constexpr std::chrono::milliseconds kTick{100};
// Lost audio is filled with concealment, at most this many 10 ms packets per gap.
constexpr int kMaxConcealedPackets = 50;
// Samples per channel in 10 ms at the decoder's rate, the length of each concealment packet: a
// rate of 48000 gives 480.
constexpr int kFramesPer10Ms = OpusAudioDecoder::kSampleRate / 100;

// Rounds up to a whole 16-pixel macroblock before comparing with the configured size: 1080 becomes
// 1088, 1920 stays 1920.
std::uint32_t roundUp16(int value) { return static_cast<std::uint32_t>((value + 15) / 16 * 16); }

}  // namespace

// options_ is held by reference, so the options must outlive the recorder.
StreamRecorder::StreamRecorder(const ClientOptions& options, std::ostream& out, std::ostream& err)
    : options_(options),
      out_(out),
      err_(err),
      session_(options.host, options.port, options.timeout) {}

StreamRecorder::~StreamRecorder() = default;

int StreamRecorder::run() {
  // A ConnectionError or any other exception prints an error and returns 2 without a report. A
  // SessionError is recorded as a failure and falls through to report, which then returns 1.
  // ConnectionError is caught first, so it takes the first path.
  try {
    std::filesystem::create_directories(options_.outDir);
    // trunc replaces an earlier recording, while the flip log below opens in append mode, so flips
    // from several runs accumulate in it.
    videoFile_.open(options_.outDir / "video.h264", std::ios::binary | std::ios::trunc);
    if (!videoFile_) throw std::runtime_error("cannot create video.h264 in the output directory");
    if (!options_.flipLog.empty()) {
      flipLog_.open(options_.flipLog, std::ios::app);
      if (!flipLog_) throw std::runtime_error("cannot open the flip log");
    }
    if (options_.audio) {
      wav_ =
          std::make_unique<WavWriter>(options_.outDir / "audio.wav", OpusAudioDecoder::kSampleRate,
                                      OpusAudioDecoder::kChannels);
    }
    const WelcomeMessage welcome = session_.hello();
    fmt::print(out_, "connected to \"{}\" (host version {}), video {}, audio {}, input {}\n",
               welcome.hostName, welcome.hostVersion, welcome.videoPort, welcome.audioPort,
               welcome.inputPort);
    session_.connectData(ClientChannel::video, options_.videoPort);
    if (options_.audio) session_.connectData(ClientChannel::audio, options_.audioPort);
    if (options_.hasInput()) session_.connectData(ClientChannel::input, options_.inputPort);
    windowId_ = resolveWindow();
    const StreamStartedMessage started = session_.startStream(windowId_);
    fmt::print(out_, "stream_started: stream {}, window {}, {}x{}, codec {}\n", started.streamId,
               started.windowId, started.width, started.height, started.codec);
    // video_ is not set yet, so fail puts this in failures_, and the recording still goes on.
    if (started.codec != "h264") {
      fail(fmt::format("stream_started has codec \"{}\", expected \"h264\"", started.codec));
    }
    // video_ exists only from here on; a run that ends before this has no video section in the
    // report.
    video_.emplace(started.streamId);
    record();
  } catch (const ConnectionError& error) {
    fmt::print(err_, "error: {}\n", error.what());
    return 2;
  } catch (const SessionError& error) {
    failures_.push_back(error.what());
  } catch (const std::exception& error) {
    fmt::print(err_, "error: {}\n", error.what());
    return 2;
  }
  return report();
}

std::uint32_t StreamRecorder::resolveWindow() {
  // An explicit window id is used without asking the host; otherwise title is read without a
  // check, so the options must carry one of the two.
  if (options_.windowId) return *options_.windowId;
  const auto windows = session_.requestWindowList();
  auto matches = [&](const WindowInfo& w) {
    return w.title.find(*options_.title) != std::string::npos;
  };
  // The first listed window whose title contains the text wins, so with several matches the host's
  // order decides.
  const auto it = std::find_if(windows.begin(), windows.end(), matches);
  if (it == windows.end()) {
    // SessionError lets run still print a report, with this as its failure.
    throw SessionError(fmt::format("no window of the {} listed has a title containing \"{}\"",
                                   windows.size(), *options_.title));
  }
  fmt::print(out_, "window {} \"{}\" ({}x{}, {})\n", it->id, it->title, it->width, it->height,
             it->processName);
  return it->id;
}

void StreamRecorder::record() {
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options_.seconds));
  // The resize and input actions go out once, halfway: with 10 seconds they are sent at the
  // 5-second mark.
  const auto actionsAt = start + (end - start) / 2;
  // With neither input nor a resize to send, the actions count as already sent.
  bool actionsSent = !options_.hasInput() && !options_.resize;
  std::optional<Clock::time_point> nextKeyframe;
  if (options_.keyframeEvery) {
    nextKeyframe = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*options_.keyframeEvery));
  }

  while (!stopped_) {
    const auto now = Clock::now();
    if (now >= end) break;
    if (!actionsSent && now >= actionsAt) {
      sendActions();
      actionsSent = true;
    }
    // The next time advances from the previous one, not from now, so later requests keep their
    // schedule; after a long stall several passes in a row each send one until it catches up.
    if (nextKeyframe && now >= *nextKeyframe) {
      KeyframeRequestMessage request;
      request.streamId = video_->streamId();
      session_.send(request);
      ++keyframeRequests_;
      *nextKeyframe += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(*options_.keyframeEvery));
    }
    // Waiting at most one tick, or until end, bounds how late the timers and the monitor's held
    // packets are looked at while nothing arrives.
    if (auto event = session_.nextEvent(std::min(end, now + kTick))) handle(*event);
    // onTime can release held packets even in a pass where no event came.
    decode(video_->onTime(Clock::now()));
  }

  // With signaling closed there is nothing to send stop_stream over; otherwise events that arrive
  // while waiting for the confirmation still go through handle until the run is stopped.
  if (!signalingClosed_) {
    const bool confirmed = session_.stopStream(video_->streamId(), [this](ClientEvent& event) {
      if (!stopped_) handle(event);
    });
    // A missing confirmation counts only when the run was not already stopped for another reason.
    if (!confirmed && !stopped_) {
      video_->addViolation(fmt::format("no \"stream_stopped\" for stream {} within {} ms",
                                       video_->streamId(), options_.timeout.count()));
    }
  }
  // Packets that were still waiting for a configuration count now.
  decode(video_->onTime(Clock::time_point::max()));
  // Closing comes after the stop exchange above, which still needs the connection.
  session_.connection().closeSignaling(options_.timeout);
}

// Uses video_'s stream id, so this must run only after the stream started.
void StreamRecorder::sendActions() {
  if (options_.resize) {
    WindowResizeMessage request;
    request.streamId = video_->streamId();
    request.windowId = windowId_;
    request.width = options_.resize->width;
    request.height = options_.resize->height;
    session_.send(request);
    fmt::print(out_, "window_resize sent: {}x{}\n", request.width, request.height);
  }
  if (options_.hasInput()) {
    const auto events = inputEventsFor(options_, video_->streamId());
    for (const InputEvent& event : events) session_.connection().sendInput(inputRecord(event));
    fmt::print(out_, "{} input event{} sent\n", events.size(), events.size() == 1 ? "" : "s");
  }
}

// Before video_ exists a problem goes to failures_, afterwards into the video monitor's
// violations; report prints both alike.
void StreamRecorder::fail(std::string description) {
  if (video_) {
    video_->addViolation(std::move(description));
  } else {
    failures_.push_back(std::move(description));
  }
}

void StreamRecorder::handle(ClientEvent& event) {
  switch (event.kind) {
    case ClientEvent::Kind::message:
      if (event.channel == ClientChannel::signaling) handleSignaling(event.text);
      return;
    case ClientEvent::Kind::packet:
      if (event.channel == ClientChannel::video) handleVideo(event);
      if (event.channel == ClientChannel::audio) handleAudio(event);
      return;
    case ClientEvent::Kind::closed:
      fail(fmt::format("the host closed the {} connection: {}", channelName(event.channel),
                       event.reason));
      // A closed audio channel is only recorded; losing signaling, video or input ends the
      // recording loop.
      if (event.channel != ClientChannel::audio) stopped_ = true;
      // Keeps record from sending stop_stream over a closed connection.
      if (event.channel == ClientChannel::signaling) signalingClosed_ = true;
      return;
  }
}

void StreamRecorder::handleSignaling(const std::string& text) {
  const std::string type = messageTypeOf(text);
  if (type == "stream_config") {
    const auto config = decodeMessage<StreamConfigMessage>(text);
    if (!config) return fail(fmt::format("malformed stream_config: {}", text));
    // Configurations for other streams are ignored without a note.
    if (config->streamId != video_->streamId()) return;
    fmt::print(out_, "stream_config: {}x{}, {} kbit/s, {} fps, codec {}\n", config->width,
               config->height, config->targetBitrate, config->targetFps, config->codec);
    if (config->windowId != windowId_) {
      fail(fmt::format("stream_config names window {}, streaming {}", config->windowId, windowId_));
    }
    // A new configuration may release packets held back waiting for one, so they are decoded here.
    decode(video_->onStreamConfig(*config));
  } else if (type == "error") {
    const auto error = decodeMessage<ErrorMessage>(text);
    // A host error goes to failures_ rather than the violations and ends the run.
    failures_.push_back(error ? fmt::format("host error {}: {}", error->code, error->message)
                              : fmt::format("host error: {}", text));
    stopped_ = true;
  } else if (type == "window_resized") {
    const auto resized = decodeMessage<WindowResizedMessage>(text);
    if (!resized) return fail(fmt::format("malformed window_resized: {}", text));
    fmt::print(out_, "window_resized: {}x{}, success {}\n", resized->width, resized->height,
               resized->success);
    if (!resized->success) failures_.push_back("the host could not resize the window");
  } else if (text == streamStoppedText(video_->streamId())) {
    fail("the host reported the stream stopped before we asked");
    stopped_ = true;
  }
}

void StreamRecorder::handleVideo(const ClientEvent& event) {
  try {
    ReceivedVideoPacket packet = parseVideoPacket(event.packet);
    packet.receivedAt = event.at;
    // Packets of other streams are counted but neither monitored nor decoded.
    if (packet.header.streamId != video_->streamId()) {
      ++otherStreamPackets_;
      return;
    }
    decode(video_->onVideoPacket(std::move(packet), event.at));
  } catch (const ProtocolError& error) {
    fail(error.what());
  }
}

void StreamRecorder::handleAudio(const ClientEvent& event) {
  try {
    const ReceivedAudioPacket packet = parseAudioPacket(event.packet);
    // The gap count before and after tells whether this packet opened a new gap.
    const std::size_t gapsBefore = audio_.gaps().size();
    audio_.onAudioPacket(packet, event.at);
    // Without a WAV writer the packet is still monitored but not decoded.
    if (!wav_) return;
    if (audio_.gaps().size() > gapsBefore) {
      // A gap of 120 packets writes 50 concealed 10 ms packets, half a second, before the real
      // one.
      const int missing = std::min<int>(audio_.gaps().back().missing(), kMaxConcealedPackets);
      for (int i = 0; i < missing; ++i) wav_->write(opus_.conceal(kFramesPer10Ms));
    }
    wav_->write(opus_.decode(packet.opusPacket));
  } catch (const ProtocolError& error) {
    audio_.addViolation(error.what());
  } catch (const OpusDecodeError& error) {
    audio_.addViolation(error.what());
  }
}

void StreamRecorder::decode(std::vector<ReceivedVideoPacket> packets) {
  for (const ReceivedVideoPacket& packet : packets) {
    // Written before decoding, so video.h264 holds even the packets the decoder rejects.
    videoFile_.write(reinterpret_cast<const char*>(packet.accessUnit.data()),
                     static_cast<std::streamsize>(packet.accessUnit.size()));
    try {
      // No picture out means no latency sample and no size check.
      if (!decoder_.decode(packet.accessUnit)) continue;
      decodeMilliseconds_.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - packet.receivedAt).count());
      logCentreFlip();
    } catch (const DecoderError& error) {
      ++decodeErrors_;
      video_->addViolation(fmt::format("video packet with sequence {} did not decode: {}",
                                       packet.header.sequence, error.what()));
      continue;
    }
    const auto& config = video_->activeConfig();
    if (!config) continue;
    const auto decoded =
        std::make_pair(roundUp16(decoder_.lastWidth()), roundUp16(decoder_.lastHeight()));
    // sizeMismatchReported_ keeps the last wrong size reported, so a steady mismatch is reported
    // once and a change to another wrong size is reported again.
    if (decoded != std::make_pair(config->width, config->height) &&
        sizeMismatchReported_ != decoded) {
      sizeMismatchReported_ = decoded;
      video_->addViolation(fmt::format("decoded picture {}x{} does not match stream_config {}x{}",
                                       decoder_.lastWidth(), decoder_.lastHeight(), config->width,
                                       config->height));
    }
  }
}

void StreamRecorder::logCentreFlip() {
  // Hysteresis between the two thresholds keeps compression noise from counting as a flip.
  const int luma = decoder_.centreLuma();
  // Below 64 is dark and above 192 bright; a value in between keeps the previous state, so 100
  // after bright stays bright.
  const int state = luma < 64 ? 0 : luma > 192 ? 1 : centreState_;
  // While the state is still unknown (-1), a middle value changes nothing.
  if (state == centreState_ || state < 0) return;
  const bool first = centreState_ < 0;
  centreState_ = state;
  // The first known state only sets the baseline and is no flip; without a flip log, states are
  // tracked but flips are not counted.
  if (first || !flipLog_.is_open()) return;
  ++flips_;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Each line holds system-clock nanoseconds since the epoch and the new state, flushed after
  // every line.
  flipLog_ << now.count() << (state == 1 ? " bright\n" : " dark\n") << std::flush;
}

int StreamRecorder::report() {
  // Closing flushes video.h264 so that the size printed below is complete.
  videoFile_.close();
  const auto dir = options_.outDir;
  // A copy, to which the monitors' violations are added.
  std::vector<std::string> problems = failures_;
  if (video_) {
    const auto& v = *video_;
    fmt::print(out_,
               "video: stream {}, frames {}, key frames {}, decoded {}, {:.1f} fps, {:.2f} Mbit/s, "
               "stream_config {}, sequence gaps {}\n",
               v.streamId(), v.frames(), v.keyFrames(), decoder_.picturesDecoded(),
               v.framesPerSecond(), v.bitsPerSecond() / 1e6, v.configs(), v.gaps().size());
    for (const SequenceGap& gap : v.gaps()) {
      fmt::print(out_, "  video gap at packet {}: expected {}, received {} ({} missing)\n",
                 gap.packetIndex, gap.expected, gap.received, gap.missing());
    }
    if (!decodeMilliseconds_.empty()) {
      auto sorted = decodeMilliseconds_;
      std::sort(sorted.begin(), sorted.end());
      fmt::print(out_, "read to decoded: median {:.2f} ms, 99th percentile {:.2f} ms\n",
                 sorted[sorted.size() / 2], sorted[(sorted.size() - 1) * 99 / 100]);
    }
    if (flipLog_.is_open()) fmt::print(out_, "centre flips logged: {}\n", flips_);
    if (keyframeRequests_ > 0) fmt::print(out_, "key frames requested: {}\n", keyframeRequests_);
    if (otherStreamPackets_ > 0) {
      fmt::print(out_, "video packets of other streams ignored: {}\n", otherStreamPackets_);
    }
    problems.insert(problems.end(), v.violations().begin(), v.violations().end());
    // A stream without any frame fails even when nothing else went wrong.
    if (v.frames() == 0) problems.push_back("no video frame arrived");
  }
  if (options_.audio) {
    fmt::print(out_, "audio: packets {}, {:.1f} packets/s, {:.1f} kbit/s, sequence {}, gaps {}\n",
               audio_.packets(), audio_.packetsPerSecond(), audio_.bitsPerSecond() / 1e3,
               audio_.firstSequence()
                   ? fmt::format("{}..{}", *audio_.firstSequence(), *audio_.lastSequence())
                   : std::string("none"),
               audio_.gaps().size());
    for (const SequenceGap& gap : audio_.gaps()) {
      fmt::print(out_, "  audio gap at packet {}: expected {}, received {} ({} missing)\n",
                 gap.packetIndex, gap.expected, gap.received, gap.missing());
    }
    problems.insert(problems.end(), audio_.violations().begin(), audio_.violations().end());
  }
  // A missing file prints 0 bytes instead of reaching file_size.
  fmt::print(out_, "wrote {} ({} bytes)\n", (dir / "video.h264").string(),
             std::filesystem::exists(dir / "video.h264")
                 ? std::filesystem::file_size(dir / "video.h264")
                 : 0);
  // A failed PNG write becomes a problem in the result instead of ending the report.
  try {
    if (auto picture = decoder_.lastPicture()) {
      writePng(dir / "last.png", *picture);
      fmt::print(out_, "wrote {} ({}x{})\n", (dir / "last.png").string(), picture->width,
                 picture->height);
    }
  } catch (const std::exception& error) {
    problems.push_back(error.what());
  }
  if (wav_) {
    try {
      // Errors while completing the WAV file count as problems like any violation.
      wav_->finish();
      fmt::print(out_, "wrote {} ({:.2f} s)\n", (dir / "audio.wav").string(),
                 static_cast<double>(wav_->frames()) / OpusAudioDecoder::kSampleRate);
    } catch (const WavError& error) {
      problems.push_back(error.what());
    }
  }
  // 0 only when nothing was collected, 1 otherwise; errors that stopped run earlier returned 2
  // without a report.
  if (problems.empty()) {
    fmt::print(out_, "result: OK\n");
    return 0;
  }
  fmt::print(out_, "result: FAILED\n");
  for (const auto& problem : problems) fmt::print(err_, "violation: {}\n", problem);
  return 1;
}

int runStream(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  return StreamRecorder(options, out, err).run();
}

}  // namespace orvalith
