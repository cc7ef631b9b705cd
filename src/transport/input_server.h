#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "transport/data_server.h"
#include "transport/input_record_framer.h"

namespace orvalith {

// TCP 9946: decodes the input records of every connected client and hands the events on in
// arrival order. Sends nothing.
//
// Create with std::make_shared.
class InputServer : public std::enable_shared_from_this<InputServer> {
 public:
  static constexpr std::uint16_t kDefaultPort = 9946;

  InputServer(EventLoopGroup& group, std::uint16_t port, DataServer::PeerCheck hasSignalingSession);

  // Set before `start`; called on the connection's event-loop thread, once per event.
  std::function<void(const InputEvent& event)> onInputEvent;
  // Set before `start`; called on the connection's event-loop thread when a client connection
  // closes or fails, after its last event.
  std::function<void()> onConnectionEnded;

  std::error_code start();
  // Closes the client connections and the listening socket. Not from a loop thread.
  void stop();
  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  // Closes the connections of addresses that may not use the port any more. Any thread.
  void recheckPeers() {
    if (server_) server_->recheckPeers();
  }

 private:
  void received(DataConnection& connection, std::span<const std::uint8_t> bytes);

  EventLoopGroup& group_;
  std::uint16_t requestedPort_;
  DataServer::PeerCheck hasSignalingSession_;
  std::shared_ptr<DataServer> server_;

  std::mutex mutex_;  // guards framers_; each framer is used only on its connection's strand
  std::map<const DataConnection*, std::shared_ptr<InputRecordFramer>> framers_;
};

}  // namespace orvalith
