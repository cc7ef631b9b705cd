/*
 * Wraps a DataServer for the video port and decides, packet by packet and stream by stream,
 * whether a packet is written to the current client connection. sendVideoFrame looks up the newest
 * client channel and runs admit. It may then fire onKeyframeNeeded, and finally hands the packet
 * to the connection and counts it. admit keeps one Backlog per possible stream id, tied to a
 * single connection through a weak_ptr and guarded by backlogMutex_. A new connection sets every
 * stream back to waiting for a key frame. The hooks built in start hold only a weak reference, so
 * they never keep the VideoServer alive.
 */
#include "transport/video_server.h"

#include "support/logger.h"
#include "transport/packet_formats.h"

namespace orvalith {

VideoServer::VideoServer(EventLoopGroup& group, std::uint16_t port,
                         DataServer::PeerCheck hasSignalingSession)
    : group_(group), requestedPort_(port), hasSignalingSession_(std::move(hasSignalingSession)) {}

std::error_code VideoServer::start() {
  // weak_from_this only works when a shared_ptr owns the object, hence the header's rule to create
  // it with std::make_shared.
  const auto weak = weak_from_this();
  DataServer::Hooks hooks;
  hooks.onConnected = [weak](DataConnection&) {
    if (auto self = weak.lock(); self && self->onClientConnected) self->onClientConnected();
  };
  hooks.onDisconnected = [weak](DataConnection&) {
    const auto self = weak.lock();
    if (!self) return;
    if (self->onClientDisconnected) self->onClientDisconnected();
    // The channel is checked after the disconnection: the link has ended only when no newer
    // connection has taken this one's place.
    if (self->onLinkEnded && !self->server_->clientChannel()) self->onLinkEnded();
  };
  hooks.onWriteFailed = [](DataConnection&, const boost::system::error_code& error) {
    logger().error("Video TCP write failed: {}", error.message());
  };
  hooks.onLinkSample = [weak](DataConnection& connection, const LinkSample& sample) {
    const auto self = weak.lock();
    if (!self || !self->onLinkSample) return;
    // An older connection that still hangs measures a path nobody watches.
    if (self->server_->clientChannel().get() != &connection) return;
    self->onLinkSample(connection.addressText(), sample);
  };
  DataConnection::Options options;
  options.kernelUnsentLimit = kKernelUnsentLimit;
  options.sampleInterval = kSampleInterval;
  server_ = std::make_shared<DataServer>(
      group_, DataServer::Config{"Video", requestedPort_, options, /*logStop=*/true},
      hasSignalingSession_, std::move(hooks));
  // On failure server_ is cleared, so port() returns 0 and every method finds no connection.
  if (auto error = server_->start()) {
    server_.reset();
    return error;
  }
  return {};
}

void VideoServer::stop() {
  if (server_) server_->stop();
  noClient_.ended();
}

std::size_t VideoServer::queuedBytes() const {
  const auto connection = server_ ? server_->clientChannel() : nullptr;
  return connection ? connection->queuedBytes() : 0;
}

std::size_t VideoServer::waitingBytes() const {
  const auto connection = server_ ? server_->clientChannel() : nullptr;
  return connection ? connection->waitingBytes() : 0;
}

void VideoServer::limitKernelUnsent(std::size_t bytes) {
  if (const auto connection = server_ ? server_->clientChannel() : nullptr) {
    connection->limitKernelUnsent(bytes);
  }
}

void VideoServer::sendVideoFrame(std::vector<std::uint8_t> packet) {
  const auto connection = server_ ? server_->clientChannel() : nullptr;
  if (!connection) {
    // The packet is discarded; noClient_ reports the run of such drops.
    noClient_.occurred();
    return;
  }
  noClient_.ended();
  bool needKeyframe = false;
  std::uint8_t streamId = 0;
  const bool admitted = admit(connection, packet, needKeyframe, streamId);
  // The request goes out even when this packet is refused. streamId stays 0 only for a packet
  // admit could not read, and then needKeyframe stays false as well.
  if (needKeyframe && onKeyframeNeeded) onKeyframeNeeded(streamId);
  if (!admitted) return;

  const std::size_t size = packet.size();
  connection->send(std::move(packet));
  // fetch_add returns the previous value, so adding 1 numbers the frames from 1.
  const std::uint64_t frames = framesSent_.fetch_add(1) + 1;
  const std::uint64_t bytes = bytesSent_.fetch_add(size) + size;
  // Logs frames 1 to 5, then 101, 201 and so on.
  if (frames < 6 || frames % 100 == 1) {
    logger().info("Video TCP: sent frame #{} ({} bytes, total {} bytes)", frames, size, bytes);
  }
}

bool VideoServer::admit(const std::shared_ptr<DataConnection>& client,
                        std::span<const std::uint8_t> packet, bool& needKeyframe,
                        std::uint8_t& streamId) {
  const auto info = readVideoPacketInfo(packet);
  if (!info) return true;  // not ours to judge; send as given
  streamId = info->streamId;
  const DataConnection& connection = *client;
  // The packet itself counts: 8,388,000 bytes queued plus a 1,000-byte packet exceeds 8,388,608,
  // so the packet is refused.
  const bool congested = connection.queuedBytes() + packet.size() > kMaxQueuedBytes;

  std::lock_guard lock(backlogMutex_);
  // Owner comparison: a new connection at the address of a freed one still counts as new.
  if (backlogConnection_.owner_before(client) || client.owner_before(backlogConnection_)) {
    backlogConnection_ = client;
    // keyframeRequested starts false, so the first delta frame of each stream asks for a key
    // frame.
    backlog_.fill(Backlog{.dropping = true, .keyframeRequested = false, .joining = true});
  }
  Backlog& backlog = backlog_[streamId];
  if (!backlog.dropping) {
    if (!congested) return true;
    // A frame lost in the middle of a group of pictures corrupts every frame after it until the
    // next key frame, so drop from here up to one.
    backlog.dropping = true;
    backlog.keyframeRequested = true;
    needKeyframe = true;
    logger().warning(
        "Video client {} is not keeping up ({} bytes queued); dropping stream {} frames until "
        "the next key frame",
        connection.addressText(), connection.queuedBytes(), streamId);
    return false;
  }
  // While a stream is dropping, a congested packet is refused whatever its frame type.
  if (congested) {
    // A key frame that does not fit is lost too; ask again once there is room.
    if (info->isKeyFrame) backlog.keyframeRequested = false;
    return false;
  }
  if (info->isKeyFrame) {
    if (!backlog.joining) logger().info("Video stream {} resumes with a key frame", streamId);
    // Back to the default state, where the stream is not dropping.
    backlog = {};
    return true;
  }
  // A delta frame that would fit still waits. Only its first such frame asks for a key frame,
  // until one arrives or a congested key frame clears the flag.
  if (!backlog.keyframeRequested) {
    backlog.keyframeRequested = true;
    needKeyframe = true;
  }
  return false;
}

}  // namespace orvalith
