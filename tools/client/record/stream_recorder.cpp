/*
 * Runs the stream command from start to finish. run opens the outputs, greets the host, connects
 * the data channels and starts one stream per resolved window, then hands over to record. record
 * polls session events in ticks until the time runs out or the run is stopped, and sends them
 * through handle to the signaling, video and audio handlers. Video packets pass through each
 * recording's VideoStreamMonitor before decode writes and decodes them, and audio gaps are filled
 * with concealment in the WAV. The streams are then stopped, and report prints statistics and
 * turns the collected failures and violations into the exit status.
 */
#include "record/stream_recorder.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <filesystem>

#include "codec/png_writer.h"
#include "session/protocol_error.h"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;

// How often held packets and timers are looked at while nothing arrives.
constexpr std::chrono::milliseconds kTick{100};
// Lost audio is filled with concealment, at most this many 10 ms packets per gap.
constexpr int kMaxConcealedPackets = 50;
// Frames per channel in one 10 ms packet, which is how much audio each concealed packet fills.
constexpr int kFramesPer10Ms = OpusAudioDecoder::kSampleRate / 100;

// Rounds up to a multiple of 16, so 1080 gives 1088 and 1920 stays 1920. This lets the decoder's
// picture size be compared with the macroblock-aligned size that stream_config must carry.
std::uint32_t roundUp16(int value) { return static_cast<std::uint32_t>((value + 15) / 16 * 16); }

}  // namespace

StreamRecorder::StreamRecorder(const ClientOptions& options, std::ostream& out, std::ostream& err)
    : options_(options),
      out_(out),
      err_(err),
      session_(options.host, options.port, options.timeout) {}

StreamRecorder::~StreamRecorder() = default;

// Returns 2 for a connection failure or any other exception, otherwise report's 0 or 1. A
// SessionError is only recorded as a failure and still reaches report, so the streams already
// started get reported. The handlers are tried in the order written.
int StreamRecorder::run() {
  try {
    std::filesystem::create_directories(options_.outDir);
    if (!options_.flipLog.empty()) {
      // Append mode keeps the earlier lines of an existing log.
      flipLog_.open(options_.flipLog, std::ios::app);
      if (!flipLog_) throw std::runtime_error("cannot open the flip log");
    }
    if (options_.audio) {
      wav_ =
          std::make_unique<WavWriter>(options_.outDir / "audio.wav", OpusAudioDecoder::kSampleRate,
                                      OpusAudioDecoder::kChannels);
    }
    const WelcomeMessage welcome = session_.hello(err_);
    fmt::print(out_, "connected to \"{}\" (host version {}), video {}, audio {}, input {}\n",
               welcome.hostName, welcome.hostVersion, welcome.videoPort, welcome.audioPort,
               welcome.inputPort);
    session_.connectData(ClientChannel::video, options_.videoPort);
    if (options_.audio) session_.connectData(ClientChannel::audio, options_.audioPort);
    if (options_.hasInput()) session_.connectData(ClientChannel::input, options_.inputPort);
    for (const std::uint32_t windowId : resolveWindows()) {
      // The first window gets no suffix. The next one gets "-2", because recordings_ already holds
      // one entry and size() + 1 is 2.
      const std::string suffix =
          recordings_.empty() ? std::string() : fmt::format("-{}", recordings_.size() + 1);
      // The file is created before startStream, so an unwritable directory fails before the host
      // starts the stream.
      std::ofstream file(options_.outDir / fmt::format("video{}.h264", suffix),
                         std::ios::binary | std::ios::trunc);
      if (!file) throw std::runtime_error("cannot create a video file in the output directory");
      const StreamStartedMessage started = session_.startStream(windowId);
      fmt::print(out_, "stream_started: stream {}, window {}, {}x{}, codec {}\n", started.streamId,
                 started.windowId, started.width, started.height, started.codec);
      recordings_.push_back(std::make_unique<Recording>(windowId, started.streamId, suffix));
      recordings_.back()->file = std::move(file);
      // stream_started names the codec "h264", whereas stream_config is checked against
      // "video/avc" in VideoStreamMonitor.
      if (started.codec != "h264") {
        recordings_.back()->video.addViolation(
            fmt::format("stream_started has codec \"{}\", expected \"h264\"", started.codec));
      }
    }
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

// Returns the ids in the order the windows were named. A title choice takes the first listed
// window whose title contains the text. The window list is requested at most once, and only if
// some choice is a title. A title with no match throws SessionError, which run records as a
// failure.
std::vector<std::uint32_t> StreamRecorder::resolveWindows() {
  std::vector<std::uint32_t> ids;
  std::optional<std::vector<WindowInfo>> windows;  // asked for once, when a title needs it
  for (const WindowChoice& choice : options_.windows) {
    if (choice.id) {
      ids.push_back(*choice.id);
      continue;
    }
    if (!windows) windows = session_.requestWindowList();
    auto matches = [&](const WindowInfo& w) {
      return w.title.find(choice.title) != std::string::npos;
    };
    const auto it = std::find_if(windows->begin(), windows->end(), matches);
    if (it == windows->end()) {
      throw SessionError(fmt::format("no window of the {} listed has a title containing \"{}\"",
                                     windows->size(), choice.title));
    }
    fmt::print(out_, "window {} \"{}\" ({}x{}, {})\n", it->id, it->title, it->width, it->height,
               it->processName);
    ids.push_back(it->id);
  }
  return ids;
}

StreamRecorder::Recording* StreamRecorder::recordingOf(std::uint8_t streamId) {
  for (auto& recording : recordings_) {
    if (recording->video.streamId() == streamId) return recording.get();
  }
  return nullptr;
}

void StreamRecorder::decodeReady(Clock::time_point now) {
  for (auto& recording : recordings_) decode(*recording, recording->video.onTime(now));
}

// The optional resize and input are sent once, halfway through the recording time. actionsSent
// starts true when there is nothing to send.
void StreamRecorder::record() {
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options_.seconds));
  const auto actionsAt = start + (end - start) / 2;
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
    // The next request time is advanced from the previous target and not from now, so requests
    // stay on a grid counted from start. Each pass sends at most one round, one request per
    // recording.
    if (nextKeyframe && now >= *nextKeyframe) {
      for (const auto& recording : recordings_) {
        KeyframeRequestMessage request;
        request.streamId = recording->video.streamId();
        session_.send(request);
        ++keyframeRequests_;
      }
      *nextKeyframe += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(*options_.keyframeEvery));
    }
    // The wait ends at the next tick or at the end time, whichever is earlier, so timers and held
    // packets are looked at at least every 100 ms.
    if (auto event = session_.nextEvent(std::min(end, now + kTick))) handle(*event);
    // The clock is read again because the wait may have taken up to a whole tick.
    decodeReady(Clock::now());
  }

  // Stopping needs the signaling connection, so the loop gives up once it is closed. Events that
  // arrive while waiting for a confirmation are still handled, unless the run was already stopped.
  for (auto& recording : recordings_) {
    if (signalingClosed_) break;
    const std::uint8_t id = recording->video.streamId();
    recording->stopConfirmed = session_.stopStream(id, [this](ClientEvent& event) {
      if (!stopped_) handle(event);
    });
    // After an early stop the cause is already recorded, so a missing confirmation is not added as
    // well.
    if (!recording->stopConfirmed && !stopped_) {
      recording->video.addViolation(fmt::format("no \"stream_stopped\" for stream {} within {} ms",
                                                id, options_.timeout.count()));
    }
  }
  // Packets that were still waiting for a configuration count now.
  decodeReady(Clock::time_point::max());
  session_.connection().closeSignaling(options_.timeout);
}

// Both actions go to the first recording only, so this expects at least one stream to have been
// started.
void StreamRecorder::sendActions() {
  if (options_.resize) {
    WindowResizeMessage request;
    request.streamId = recordings_.front()->video.streamId();
    request.windowId = recordings_.front()->windowId;
    request.width = options_.resize->width;
    request.height = options_.resize->height;
    session_.send(request);
    fmt::print(out_, "window_resize sent: {}x{}\n", request.width, request.height);
  }
  if (options_.hasInput()) {
    const auto events = inputEventsFor(options_, recordings_.front()->video.streamId());
    // All input events are sent back to back on the input connection.
    for (const InputEvent& event : events) session_.connection().sendInput(inputRecord(event));
    fmt::print(out_, "{} input event{} sent\n", events.size(), events.size() == 1 ? "" : "s");
  }
}

void StreamRecorder::fail(std::string description) { failures_.push_back(std::move(description)); }

// A closed audio connection is only recorded as a failure and recording goes on. Any other closed
// channel ends the loop, and a closed signaling connection also skips the stop requests.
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
      if (event.channel != ClientChannel::audio) stopped_ = true;
      if (event.channel == ClientChannel::signaling) signalingClosed_ = true;
      return;
  }
}

// A stream_config for a stream not being recorded is ignored without a note. A host error ends the
// run. Any other message is compared verbatim with the stream_stopped text of each stream whose
// stop is not yet confirmed; a match means the host stopped that stream unasked.
void StreamRecorder::handleSignaling(const std::string& text) {
  const std::string type = messageTypeOf(text);
  if (type == "stream_config") {
    const auto config = decodeMessage<StreamConfigMessage>(text);
    if (!config) return fail(fmt::format("malformed stream_config: {}", text));
    Recording* recording = recordingOf(config->streamId);
    if (!recording) return;
    fmt::print(out_, "stream_config: {}x{}, {} kbit/s, {} fps, codec {} (stream {})\n",
               config->width, config->height, config->targetBitrate, config->targetFps,
               config->codec, config->streamId);
    if (config->windowId != recording->windowId) {
      recording->video.addViolation(fmt::format("stream_config names window {}, streaming {}",
                                                config->windowId, recording->windowId));
    }
    // A configuration can release packets that were held while waiting for it, so they are decoded
    // here.
    decode(*recording, recording->video.onStreamConfig(*config));
  } else if (type == "error") {
    const auto error = decodeMessage<ErrorMessage>(text);
    failures_.push_back(error ? fmt::format("host error {}: {}", error->code, error->message)
                              : fmt::format("host error: {}", text));
    stopped_ = true;
  } else if (type == "window_resized") {
    const auto resized = decodeMessage<WindowResizedMessage>(text);
    if (!resized) return fail(fmt::format("malformed window_resized: {}", text));
    fmt::print(out_, "window_resized: {}x{}, success {}\n", resized->width, resized->height,
               resized->success);
    if (!resized->success) failures_.push_back("the host could not resize the window");
  } else {
    for (const auto& recording : recordings_) {
      if (recording->stopConfirmed || text != streamStoppedText(recording->video.streamId())) {
        continue;
      }
      recording->video.addViolation("the host reported the stream stopped before we asked");
      stopped_ = true;
    }
  }
}

// The event's read time is stored in the packet so decode can measure read-to-picture latency.
// Packets of streams not being recorded are only counted. A parse error cannot be tied to a
// stream, so it becomes a run failure.
void StreamRecorder::handleVideo(const ClientEvent& event) {
  try {
    ReceivedVideoPacket packet = parseVideoPacket(event.packet);
    packet.receivedAt = event.at;
    Recording* recording = recordingOf(packet.header.streamId);
    if (!recording) {
      ++otherStreamPackets_;
      return;
    }
    decode(*recording, recording->video.onVideoPacket(std::move(packet), event.at));
  } catch (const ProtocolError& error) {
    fail(error.what());
  }
}

// A new gap is detected by the gap count growing. Concealment goes into the WAV before the real
// packet is decoded. For example, expected 100 and received 110 gives 10 missing, so 10 concealed
// 10 ms packets are written. A backward jump from 100 to 90 gives 65526 missing modulo 65536,
// which is capped at 50. Parse and Opus errors become audio violations.
void StreamRecorder::handleAudio(const ClientEvent& event) {
  try {
    const ReceivedAudioPacket packet = parseAudioPacket(event.packet);
    const std::size_t gapsBefore = audio_.gaps().size();
    audio_.onAudioPacket(packet, event.at);
    if (!wav_) return;
    if (audio_.gaps().size() > gapsBefore) {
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

// Each access unit is written to the .h264 file before decoding, so the file also holds units that
// fail to decode. A false return from decode means no picture came out, so no latency or size
// check is done for it.
void StreamRecorder::decode(Recording& recording, std::vector<ReceivedVideoPacket> packets) {
  for (const ReceivedVideoPacket& packet : packets) {
    recording.file.write(reinterpret_cast<const char*>(packet.accessUnit.data()),
                         static_cast<std::streamsize>(packet.accessUnit.size()));
    try {
      if (!recording.decoder.decode(packet.accessUnit)) continue;
      recording.decodeMilliseconds.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - packet.receivedAt).count());
      // Only the first recording's pictures drive the centre flip detection.
      if (&recording == recordings_.front().get()) logCentreFlip(recording);
    } catch (const DecoderError& error) {
      recording.video.addViolation(fmt::format("video packet with sequence {} did not decode: {}",
                                               packet.header.sequence, error.what()));
      continue;
    }
    const auto& config = recording.video.activeConfig();
    if (!config) continue;
    const auto decoded = std::make_pair(roundUp16(recording.decoder.lastWidth()),
                                        roundUp16(recording.decoder.lastHeight()));
    // A mismatch is reported again only when the decoded size changes. For example, a 1920x1080
    // picture rounds to 1920x1088 and matches a config of 1920x1088.
    if (decoded != std::make_pair(config->width, config->height) &&
        recording.sizeMismatchReported != decoded) {
      recording.sizeMismatchReported = decoded;
      recording.video.addViolation(fmt::format(
          "decoded picture {}x{} does not match stream_config {}x{}", recording.decoder.lastWidth(),
          recording.decoder.lastHeight(), config->width, config->height));
    }
  }
}

// Luma below 64 counts as dark and above 192 as bright; anything in between keeps the previous
// state. For example, 30 gives dark, then 120 stays dark, then 200 turns bright and logs a flip.
// The first known state sets the starting point without logging. The state is tracked even when no
// log is open, but flips are counted only when one is. The timestamp is wall-clock nanoseconds,
// unlike the steady clock used elsewhere.
void StreamRecorder::logCentreFlip(const Recording& recording) {
  // Hysteresis between the two thresholds keeps compression noise from counting as a flip.
  const int luma = recording.decoder.centreLuma();
  const int state = luma < 64 ? 0 : luma > 192 ? 1 : centreState_;
  if (state == centreState_ || state < 0) return;
  const bool first = centreState_ < 0;
  centreState_ = state;
  if (first || !flipLog_.is_open()) return;
  ++flips_;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  flipLog_ << now.count() << (state == 1 ? " bright\n" : " dark\n") << std::flush;
}

void StreamRecorder::reportVideo(Recording& recording, std::vector<std::string>& problems) {
  // The file is closed first, so the file_size printed below includes every byte written.
  recording.file.close();
  const auto& v = recording.video;
  fmt::print(out_,
             "video: stream {}, frames {}, key frames {}, decoded {}, {:.1f} fps, {:.2f} Mbit/s, "
             "stream_config {}, sequence gaps {}\n",
             v.streamId(), v.frames(), v.keyFrames(), recording.decoder.picturesDecoded(),
             v.framesPerSecond(), v.bitsPerSecond() / 1e6, v.configs(), v.gaps().size());
  for (const SequenceGap& gap : v.gaps()) {
    fmt::print(out_, "  video gap at packet {}: expected {}, received {} ({} missing)\n",
               gap.packetIndex, gap.expected, gap.received, gap.missing());
  }
  if (!recording.decodeMilliseconds.empty()) {
    auto sorted = recording.decodeMilliseconds;
    std::sort(sorted.begin(), sorted.end());
    // For 200 samples, the median is sorted[100] and the 99th percentile is sorted[197], since 199
    // * 99 / 100 is 197.
    fmt::print(out_, "read to decoded: median {:.2f} ms, 99th percentile {:.2f} ms\n",
               sorted[sorted.size() / 2], sorted[(sorted.size() - 1) * 99 / 100]);
  }
  problems.insert(problems.end(), v.violations().begin(), v.violations().end());
  if (v.frames() == 0)
    problems.push_back(fmt::format("no video frame arrived for stream {}", v.streamId()));
  const auto dir = options_.outDir;
  const auto file = dir / fmt::format("video{}.h264", recording.fileSuffix);
  fmt::print(out_, "wrote {} ({} bytes)\n", file.string(),
             std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0);
  // An error while writing the PNG becomes a problem instead of ending the report.
  try {
    if (auto picture = recording.decoder.lastPicture()) {
      const auto png = dir / fmt::format("last{}.png", recording.fileSuffix);
      writePng(png, *picture);
      fmt::print(out_, "wrote {} ({}x{})\n", png.string(), picture->width, picture->height);
    }
  } catch (const std::exception& error) {
    problems.push_back(error.what());
  }
}

// Starts from the run failures, then adds each stream's violations and, when audio was recorded,
// the audio violations. The exit status is 0 only if the list stays empty; otherwise every problem
// is printed to err after the FAILED line.
int StreamRecorder::report() {
  std::vector<std::string> problems = failures_;
  for (auto& recording : recordings_) reportVideo(*recording, problems);
  if (flipLog_.is_open()) fmt::print(out_, "centre flips logged: {}\n", flips_);
  if (keyframeRequests_ > 0) fmt::print(out_, "key frames requested: {}\n", keyframeRequests_);
  if (otherStreamPackets_ > 0) {
    fmt::print(out_, "video packets of other streams ignored: {}\n", otherStreamPackets_);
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
  if (wav_) {
    try {
      // A WavError while finishing the file is listed as a problem like the others.
      wav_->finish();
      fmt::print(out_, "wrote {} ({:.2f} s)\n", (options_.outDir / "audio.wav").string(),
                 static_cast<double>(wav_->frames()) / OpusAudioDecoder::kSampleRate);
    } catch (const WavError& error) {
      problems.push_back(error.what());
    }
  }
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
