/*
 * Wraps a DataServer on the input port and gives each accepted connection its own
 * InputRecordFramer, kept in a mutex-guarded map keyed by the connection's address. A connection's
 * bytes go to its framer, and each decoded event goes to onInputEvent; a record over the size
 * limit closes that connection. The framer is erased on disconnect, so bytes arriving after that
 * find no entry and are ignored.
 */
#include "transport/input_server.h"

#include "support/logger.h"

namespace orvalith {

InputServer::InputServer(EventLoopGroup& group, std::uint16_t port,
                         DataServer::PeerCheck hasSignalingSession)
    : group_(group), requestedPort_(port), hasSignalingSession_(std::move(hasSignalingSession)) {}

std::error_code InputServer::start() {
  const auto weak = weak_from_this();
  DataServer::Hooks hooks;
  hooks.onConnected = [weak](DataConnection& connection) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->framers_[&connection] = std::make_shared<InputRecordFramer>();
    }
  };
  hooks.onData = [weak](DataConnection& connection, std::span<const std::uint8_t> bytes) {
    if (auto self = weak.lock()) self->received(connection, bytes);
  };
  hooks.onDisconnected = [weak](DataConnection& connection) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->framers_.erase(&connection);
    }
    if (self->onConnectionEnded) self->onConnectionEnded();
  };
  // Empty connection options leave all three at zero: no waiting-packet bound, the kernel's
  // default unsent limit, and no link sampling.
  server_ = std::make_shared<DataServer>(
      group_, DataServer::Config{"Input", requestedPort_, {}, /*logStop=*/false},
      hasSignalingSession_, std::move(hooks));
  if (auto error = server_->start()) {
    server_.reset();
    return error;
  }
  return {};
}

void InputServer::stop() {
  if (server_) server_->stop();
}

void InputServer::received(DataConnection& connection, std::span<const std::uint8_t> bytes) {
  std::shared_ptr<InputRecordFramer> framer;
  {
    std::lock_guard lock(mutex_);
    const auto found = framers_.find(&connection);
    if (found == framers_.end()) return;
    // The framer is copied out so the lock is not held while feeding, which runs onInputEvent for
    // each event.
    framer = found->second;
  }
  const bool ok = framer->feed(bytes, [this](const InputEvent& event) {
    if (onInputEvent) onInputEvent(event);
  });
  if (!ok) {
    logger().warning("Closing input connection {}: record of {} bytes exceeds the limit of {}",
                     connection.addressText(), framer->oversizedLength(),
                     InputRecordFramer::kMaxRecordLength);
    connection.close();
  }
}

}  // namespace orvalith
