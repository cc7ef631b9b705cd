/*
 * Records a PulseAudio source as interleaved float32 little-endian. Each call makes its own
 * PulseConnection: systemAudioSourceName asks for the default sink and then its monitor source,
 * while startStream builds a PulseAudioStream that connects a record stream and waits under the
 * mainloop lock until it is ready. From then on onRead hands each fragment to onBlock and onState
 * reports an end from the server through onFailure, both on the connection's thread. stop, or
 * destruction, detaches both callbacks, disconnects the stream and drops the connection.
 */
#include "platform/pulse/pulse_audio_source.h"

#include <pulse/introspect.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <bit>
#include <exception>

#include "platform/pulse/pulse_connection.h"
#include "support/logger.h"

namespace orvalith {
namespace {

// Blocks hand out the server's bytes as they are, so this only works where float32le is the native
// float layout.
static_assert(std::endian::native == std::endian::little,
              "capture delivers float32le as native floats");

constexpr char kClientName[] = "OrvalithHost";
constexpr char kStreamName[] = "System audio";

struct StreamDeleter {
  void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};

// Records one source until stopped or until the server ends the stream.
class PulseAudioStream final : public AudioStream {
 public:
  PulseAudioStream(std::unique_ptr<PulseConnection> connection,
                   const AudioStreamConfiguration& configuration, AudioStreamCallbacks callbacks);
  ~PulseAudioStream() override;

  // AudioStream:
  void stop() override;
  std::optional<AudioLatency> latency() override;

 private:
  static void onState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, std::size_t length, void* self);
  void release();

  std::unique_ptr<PulseConnection> connection_;
  std::unique_ptr<pa_stream, StreamDeleter> stream_;
  AudioStreamCallbacks callbacks_;
  AudioFormat format_;
  // Bytes per frame of the granted format; for example, stereo float32 gives 8.
  std::size_t frameSize_ = 0;
  // Mainloop lock: set once the stream ran, so a later end is a failure, not a refusal.
  bool running_ = false;
};

PulseAudioStream::PulseAudioStream(std::unique_ptr<PulseConnection> connection,
                                   const AudioStreamConfiguration& configuration,
                                   AudioStreamCallbacks callbacks)
    : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {
  // The casts truncate; pa_sample_spec_valid then rejects, among other things, a zero rate or a
  // zero channel count.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE,
                            static_cast<std::uint32_t>(configuration.sampleRate),
                            static_cast<std::uint8_t>(configuration.channelCount)};
  if (!pa_sample_spec_valid(&spec)) throw AudioSourceError("Invalid audio stream format");

  PulseConnection::Lock lock(*connection_);
  stream_.reset(pa_stream_new(connection_->context(), kStreamName, &spec, nullptr));
  if (!stream_) throw AudioSourceError("Cannot create audio stream: " + connection_->lastError());
  // Set before connecting so that onState's signal wakes the wait loop below on each state change;
  // running_ is still false, so failures during setup are thrown here rather than sent to
  // onFailure.
  pa_stream_set_state_callback(stream_.get(), &PulseAudioStream::onState, this);
  pa_stream_set_read_callback(stream_.get(), &PulseAudioStream::onRead, this);

  // fragsize is what the server collects before it sends; with ADJUST_LATENCY it also sizes the
  // source's own buffering, so the whole delay stays near one fragment.
  pa_buffer_attr attributes;
  // -1 lets the server choose each of these.
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  // Example: 10 ms at 48000 Hz stereo float32 is 480 frames of 8 bytes, so 3840 bytes.
  attributes.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(configuration.fragmentDuration.count()), &spec));
  const auto flags = PA_STREAM_ADJUST_LATENCY;

  std::string failure;
  if (pa_stream_connect_record(stream_.get(), configuration.sourceName.c_str(), &attributes,
                               flags) < 0) {
    failure = connection_->lastError();
  } else {
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_.get());
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        failure = connection_->lastError();
        break;
      }
      connection_->wait();
    }
  }
  if (!failure.empty()) {
    // A throwing constructor runs no destructor, so the callbacks that point at this object are
    // removed by hand before the stream goes.
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    stream_.reset();
    throw AudioSourceError("Cannot record \"" + configuration.sourceName + "\": " + failure);
  }

  // Read back from the stream rather than taken from the request, since the server reports the
  // format it granted.
  const pa_sample_spec* actual = pa_stream_get_sample_spec(stream_.get());
  frameSize_ = pa_frame_size(actual);
  format_.sampleRate = actual->rate;
  format_.channels = actual->channels;
  format_.bitsPerSample = static_cast<int>(pa_sample_size(actual) * 8);
  format_.isFloat = actual->format == PA_SAMPLE_FLOAT32LE || actual->format == PA_SAMPLE_FLOAT32BE;
  format_.bytesPerFrame = static_cast<int>(frameSize_);
  running_ = true;

  if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_.get())) {
    logger().debug("Recording \"{}\" with {}-byte fragments", configuration.sourceName,
                   granted->fragsize);
  }
}

PulseAudioStream::~PulseAudioStream() { release(); }

void PulseAudioStream::stop() {
  // A second call returns here, which makes stop and the destructor safe to combine.
  if (!connection_) return;
  std::string failure;
  {
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    // Only a ready stream is disconnected; a stream that already failed is just released.
    if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY &&
        pa_stream_disconnect(stream_.get()) < 0) {
      failure = connection_->lastError();
    }
    stream_.reset();
  }
  // Reset after the lock's scope ends, since the lock refers to this connection.
  connection_.reset();
  // The stream is already torn down when this throws, so a failure here still leaves it stopped.
  if (!failure.empty()) throw AudioSourceError(failure);
}

void PulseAudioStream::release() {
  try {
    // The destructor must not let the exception out.
    stop();
  } catch (const AudioSourceError&) {
    // Already stopped for good; nobody is left to tell.
  }
}

std::optional<AudioLatency> PulseAudioStream::latency() {
  if (!connection_) return std::nullopt;
  PulseConnection::Lock lock(*connection_);
  // After stop or after the server ended the stream there is nothing to measure.
  if (!running_) return std::nullopt;
  // The cached timing goes stale between the server's periodic updates, so ask afresh.
  connection_->await(pa_stream_update_timing_info(
      stream_.get(),
      [](pa_stream*, int /*success*/, void* connection) {
        static_cast<PulseConnection*>(connection)->signal();
      },
      connection_.get()));
  pa_usec_t usec = 0;
  int negative = 0;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_.get());
  if (!timing || pa_stream_get_latency(stream_.get(), &usec, &negative) < 0) return std::nullopt;
  // Negative means the source reported less delay than we have already read past: none.
  return AudioLatency{std::chrono::microseconds(negative ? 0 : static_cast<std::int64_t>(usec)),
                      std::chrono::microseconds(timing->configured_source_usec)};
}

void PulseAudioStream::onState(pa_stream* stream, void* self) {
  auto& capture = *static_cast<PulseAudioStream*>(self);
  // Signalled on every change, so the constructor's wait loop sees each one.
  capture.connection_->signal();
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (PA_STREAM_IS_GOOD(state) || !capture.running_) return;
  // The server went away or dropped the stream (its source was removed).
  capture.running_ = false;
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  const std::string reason = capture.connection_->lastError();
  if (capture.callbacks_.onFailure) capture.callbacks_.onFailure(AudioSourceError(reason));
}

void PulseAudioStream::onRead(pa_stream* stream, std::size_t /*length*/, void* self) {
  auto& capture = *static_cast<PulseAudioStream*>(self);
  // Drains everything readable in one callback rather than a single fragment.
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // A failed or empty peek leaves the rest for the next read callback.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // No data with a length is a hole (the server lost samples): skipped, nothing to deliver.
    if (data && capture.callbacks_.onBlock) {
      AudioBlock block;
      block.format = capture.format_;
      // Rounds down to whole frames.
      block.frameCount = bytes / capture.frameSize_;
      block.interleaved = {static_cast<const std::byte*>(data),
                           block.frameCount * capture.frameSize_};
      try {
        capture.callbacks_.onBlock(block);
      } catch (const std::exception& error) {
        // Unwinding through libpulse would be undefined; the block is lost, the stream goes on.
        logger().error("Audio block handler failed: {}", error.what());
      }
    }
    // Every peek, holes included, must be followed by a drop, or the next peek returns the same
    // fragment again.
    pa_stream_drop(stream);
  }
}

// With the lock held: a query that ended because the connection did is not an answer.
void throwIfDisconnected(PulseConnection& connection) {
  // await also returns when the connection fails, and then the query's fields were never filled.
  if (pa_context_get_state(connection.context()) != PA_CONTEXT_READY) {
    throw AudioSourceError("Lost the sound server: " + connection.lastError());
  }
}

}  // namespace

std::optional<std::string> PulseAudioSource::systemAudioSourceName() {
  // A short-lived connection just for the two queries, closed when the method returns.
  PulseConnection connection(server_, kClientName);
  PulseConnection::Lock lock(connection);

  // libpulse takes plain function pointers; each query carries the connection to signal.
  struct ServerQuery {
    PulseConnection* connection;
    std::string defaultSink;
  } serverQuery{&connection, {}};
  connection.await(pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* query) {
        auto* q = static_cast<ServerQuery*>(query);
        // A null info leaves the name empty, which is then reported as no default sink.
        if (info && info->default_sink_name) q->defaultSink = info->default_sink_name;
        q->connection->signal();
      },
      &serverQuery));
  throwIfDisconnected(connection);
  const std::string& defaultSink = serverQuery.defaultSink;
  if (defaultSink.empty()) {
    logger().debug("The sound server has no default sink");
    return std::nullopt;
  }

  struct SinkQuery {
    PulseConnection* connection;
    std::string monitor;
  } sinkQuery{&connection, {}};
  connection.await(pa_context_get_sink_info_by_name(
      connection.context(), defaultSink.c_str(),
      [](pa_context*, const pa_sink_info* info, int /*eol*/, void* query) {
        auto* q = static_cast<SinkQuery*>(query);
        // The callback also runs with a null info at the end of the list or on an error; that call
        // leaves the monitor untouched.
        if (info && info->monitor_source_name) q->monitor = info->monitor_source_name;
        q->connection->signal();
      },
      &sinkQuery));
  throwIfDisconnected(connection);
  if (sinkQuery.monitor.empty()) {
    logger().debug("The default sink \"{}\" has no monitor", defaultSink);
    return std::nullopt;
  }
  return sinkQuery.monitor;
}

std::unique_ptr<AudioStream> PulseAudioSource::startStream(
    const AudioStreamConfiguration& configuration, AudioStreamCallbacks callbacks) {
  // Each stream owns a connection of its own, so streams never share a mainloop thread.
  return std::make_unique<PulseAudioStream>(std::make_unique<PulseConnection>(server_, kClientName),
                                            configuration, std::move(callbacks));
}

}  // namespace orvalith
