#pragma once

#include <string>
#include <vector>

#include "settings/orvalith_settings.h"
#include "signaling/client_device.h"

namespace orvalith {

// The user's say over which devices on the network may stream, kept in the settings file: the
// requests of devices that are not trusted, and the answers to them. Main thread only.
class DeviceApproval {
 public:
  // Forgets the requests and refusals of an earlier run: a refusal holds until the host restarts.
  explicit DeviceApproval(OrvalithSettings& settings);

  // The rules the settings give the engine.
  TrustRules rules() const;
  // Records that `device` asked to stream; true when it had not asked before (and is neither
  // trusted nor refused): the user should hear of it.
  bool recordRequest(const ClientDevice& device);
  // The requests that wait for an answer, oldest first.
  std::vector<DeviceRequest> waiting() const;

  void allow(const DeviceRequest& device);
  void deny(const DeviceRequest& device);
  void forget(const TrustedDevice& device);

 private:
  OrvalithSettings& settings_;
};

// "Quest 3 (headset) at 192.168.1.20 wants to stream from this computer"
std::string approvalQuestion(const DeviceRequest& device);

}  // namespace orvalith
