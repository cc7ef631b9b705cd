/*
 * Carries out the command-line device commands against the settings. `list` prints the approval
 * switch, the trusted devices, the waiting requests and the refusals. approve, deny and forget
 * each change every device at one address inside a single updateDevices call, then report what
 * they touched. The exit status is 0 when something was done or listed, 1 when nothing at the
 * address matched, and 2 when the address is not an IP address.
 */
#include "app/device_commands.h"

#include <vector>

namespace orvalith {
namespace {

void list(const OrvalithSettings& settings, std::ostream& out) {
  const DeviceLists& devices = settings.devices();
  out << "Approval of new devices: " << (settings.requireApproval() ? "required" : "off") << "\n";
  out << "Trusted devices:" << (devices.trusted.empty() ? " none" : "") << "\n";
  for (const auto& device : devices.trusted) {
    out << "  " << deviceLabel(device) << ", approved " << device.approvedAt << "\n";
  }
  // Pointers into devices.requests; list only reads the settings, so they stay valid until it
  // returns.
  std::vector<const DeviceRequest*> waiting;
  std::vector<const DeviceRequest*> refused;
  for (const auto& request : devices.requests) {
    (request.denied ? refused : waiting).push_back(&request);
  }
  out << "Waiting for approval:" << (waiting.empty() ? " none" : "") << "\n";
  for (const auto* request : waiting) {
    out << "  " << deviceLabel(*request) << ", asked " << request->since << "\n";
  }
  // Unlike the two sections above, which print " none", the refused section is left out entirely
  // when it is empty.
  if (refused.empty()) return;
  out << "Refused until the host restarts:\n";
  for (const auto* request : refused) out << "  " << deviceLabel(*request) << "\n";
}

}  // namespace

int runDeviceCommand(DeviceCommand command, const std::string& address, OrvalithSettings& settings,
                     std::ostream& out, std::ostream& err) {
  if (command == DeviceCommand::list) {
    list(settings, out);
    return 0;
  }
  // Checked before the switch, so a bad address never reaches updateDevices.
  if (!isIpAddress(address)) {
    err << "orvalith-host: '" << address << "' is not an IP address\n";
    return 2;
  }
  switch (command) {
    case DeviceCommand::approve: {
      std::vector<TrustedDevice> approved;
      // One timestamp is shared by every device approved in this call.
      const std::string now = utcTimestampNow();
      settings.updateDevices(
          [&](DeviceLists& devices) { approved = devices.approveAll(address, now); });
      for (const auto& device : approved) out << "Approved " << deviceLabel(device) << "\n";
      if (!approved.empty()) return 0;
      err << "orvalith-host: no device at " << address
          << " has asked to stream; connect it first (--devices lists the devices)\n";
      return 1;
    }
    case DeviceCommand::deny: {
      std::size_t refused = 0;
      // denyAll gives back only a count, so the message names how many devices were refused, not
      // which ones.
      settings.updateDevices([&](DeviceLists& devices) { refused = devices.denyAll(address); });
      if (refused > 0) {
        out << "Refused " << refused << " device(s) at " << address << " until the host restarts\n";
        return 0;
      }
      err << "orvalith-host: no device at " << address << " has asked to stream\n";
      return 1;
    }
    case DeviceCommand::forget: {
      std::vector<TrustedDevice> forgotten;
      settings.updateDevices([&](DeviceLists& devices) { forgotten = devices.forgetAll(address); });
      for (const auto& device : forgotten) out << "Forgot " << deviceLabel(device) << "\n";
      if (!forgotten.empty()) return 0;
      err << "orvalith-host: no trusted device at " << address << "\n";
      return 1;
    }
    // Handled by the early return above; listed so the switch names every value.
    case DeviceCommand::list:
      break;
  }
  return 0;
}

}  // namespace orvalith
