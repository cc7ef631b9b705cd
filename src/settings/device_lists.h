#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalith {

// A device is a client's IP address together with the client name it gave in its hello: the same
// headset at a new address is a new device.
struct TrustedDevice {
  std::string address;
  std::string clientName;
  std::string deviceType;
  std::string approvedAt;  // UTC, "2026-12-13T15:30:00Z"
};

// A device that asked to stream and waits for the user's answer, or was refused: a refusal holds
// until the host restarts.
struct DeviceRequest {
  std::string address;
  std::string clientName;
  std::string deviceType;
  std::string since;  // UTC, as above
  bool denied = false;
};

// The devices the settings file knows, and the changes the user and the host make to them.
struct DeviceLists {
  // The most requests kept, in all and from one address: the oldest waiting ones give way, so
  // that a flood of names cannot grow the file or push a refusal out.
  static constexpr std::size_t kMaxRequests = 32;
  static constexpr std::size_t kMaxRequestsPerAddress = 4;

  std::vector<TrustedDevice> trusted;
  std::vector<DeviceRequest> requests;

  bool isTrusted(std::string_view address, std::string_view clientName) const;
  const DeviceRequest* request(std::string_view address, std::string_view clientName) const;

  // Records a request; false (and no change) when the device already asked.
  bool addRequest(DeviceRequest request);
  // Trusts the device, replacing an earlier approval, and ends its request.
  void approve(const DeviceRequest& device, std::string approvedAt);
  // Trusts every device that asked from `address`; returns them.
  std::vector<TrustedDevice> approveAll(std::string_view address, const std::string& approvedAt);
  // Refuses the device (until the host restarts); false when it has not asked.
  bool deny(std::string_view address, std::string_view clientName);
  // Refuses every device that asked from `address`; returns how many.
  std::size_t denyAll(std::string_view address);
  // Trusts the device no more; false when it was not trusted.
  bool forget(std::string_view address, std::string_view clientName);
  // Trusts no device at `address` any more; returns the ones forgotten.
  std::vector<TrustedDevice> forgetAll(std::string_view address);
};

// "Quest 3 (headset) at 192.168.1.20", for logs, prompts and lists.
template <typename Device>
std::string deviceLabel(const Device& device) {
  std::string label = device.clientName.empty() ? "A client" : device.clientName;
  if (!device.deviceType.empty()) label += " (" + device.deviceType + ")";
  return label + " at " + device.address;
}

// Whether `text` is an IPv4 or IPv6 address as the lists store them.
bool isIpAddress(const std::string& text);

// Now, in the form the lists store.
std::string utcTimestampNow();

}  // namespace orvalith
