/*
 * Wraps a DataServer set up for audio, with a short packet queue and a small kernel buffer, so a
 * slow client loses old packets rather than falling behind.
 */
#include "transport/audio_server.h"

namespace orvalith {

AudioServer::AudioServer(EventLoopGroup& group, std::uint16_t port,
                         DataServer::PeerCheck hasSignalingSession)
    : group_(group), requestedPort_(port), hasSignalingSession_(std::move(hasSignalingSession)) {}

std::error_code AudioServer::start() {
  DataConnection::Options options;
  options.maxWaitingPackets = kMaxWaitingPackets;
  options.kernelUnsentLimit = kKernelUnsentLimit;
  server_ = std::make_shared<DataServer>(
      group_, DataServer::Config{"Audio", requestedPort_, options, /*logStop=*/false},
      hasSignalingSession_, DataServer::Hooks{});
  if (auto error = server_->start()) {
    // Dropping the failed server keeps port() at 0 and makes sendAudioFrame discard packets.
    server_.reset();
    return error;
  }
  return {};
}

void AudioServer::stop() {
  if (server_) server_->stop();
}

void AudioServer::sendAudioFrame(std::vector<std::uint8_t> packet) {
  // Packets go only to the connection clientChannel returns.
  if (const auto connection = server_ ? server_->clientChannel() : nullptr) {
    connection->send(std::move(packet));
  }
}

}  // namespace orvalith
