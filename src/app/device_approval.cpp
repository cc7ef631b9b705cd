/*
 * Keeps device requests and the user's answers in the settings' device lists. Reads go through
 * settings_.devices(), and every change goes through settings_.updateDevices with a lambda that
 * edits the lists. The constructor clears the requests left from an earlier run, so a refusal
 * lasts only until restart. recordRequest files a request and logs how to approve it, waiting
 * lists the unanswered ones, and allow, deny and forget apply an answer and log it.
 */
#include "app/device_approval.h"

#include <algorithm>

#include "support/logger.h"

namespace orvalith {

DeviceApproval::DeviceApproval(OrvalithSettings& settings) : settings_(settings) {
  // Calls updateDevices only when there is something to clear.
  if (!settings_.devices().requests.empty()) {
    settings_.updateDevices([](DeviceLists& devices) { devices.requests.clear(); });
  }
}

// A snapshot of the approval switch and the trusted (address, client name) pairs; later changes to
// the settings do not reach a TrustRules already returned.
TrustRules DeviceApproval::rules() const {
  TrustRules rules;
  rules.requireApproval = settings_.requireApproval();
  for (const auto& device : settings_.devices().trusted) {
    rules.trusted.emplace(device.address, device.clientName);
  }
  return rules;
}

bool DeviceApproval::recordRequest(const ClientDevice& device) {
  const DeviceLists& devices = settings_.devices();
  // A device that is already trusted, or that already has any request on file, returns false
  // before anything is changed.
  if (devices.isTrusted(device.address, device.clientName) ||
      devices.request(device.address, device.clientName)) {
    return false;
  }
  DeviceRequest request{device.address, device.clientName, device.deviceType, utcTimestampNow()};
  bool added = false;
  // `added` comes from addRequest on the stored lists, so the warning is logged only when the
  // lists really took the request.
  settings_.updateDevices([&](DeviceLists& stored) { added = stored.addRequest(request); });
  if (added) {
    logger().warning(
        "{}. To allow it, run: orvalith-host --approve {} (or answer in the tray panel)",
        approvalQuestion(request), device.address);
  }
  return added;
}

std::vector<DeviceRequest> DeviceApproval::waiting() const {
  std::vector<DeviceRequest> waiting;
  const auto& requests = settings_.devices().requests;
  // Refused requests stay in the lists until restart but do not count as waiting; the stored order
  // is kept.
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(waiting),
               [](const DeviceRequest& request) { return !request.denied; });
  return waiting;
}

void DeviceApproval::allow(const DeviceRequest& device) {
  settings_.updateDevices(
      [&](DeviceLists& devices) { devices.approve(device, utcTimestampNow()); });
  logger().info("Approved {}", deviceLabel(device));
}

void DeviceApproval::deny(const DeviceRequest& device) {
  settings_.updateDevices(
      [&](DeviceLists& devices) { devices.deny(device.address, device.clientName); });
  logger().info("Refused {} until the host restarts", deviceLabel(device));
}

void DeviceApproval::forget(const TrustedDevice& device) {
  settings_.updateDevices(
      [&](DeviceLists& devices) { devices.forget(device.address, device.clientName); });
  logger().info("Forgot {}", deviceLabel(device));
}

std::string approvalQuestion(const DeviceRequest& device) {
  return deviceLabel(device) + " wants to stream from this computer";
}

}  // namespace orvalith
