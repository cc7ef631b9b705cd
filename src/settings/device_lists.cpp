/*
 * Keeps two lists keyed by address and client name: `trusted` and pending or refused requests.
 * Entries are appended at the end, so the front is the oldest. addRequest caps requests per
 * address and in total by evicting the oldest waiting entry. approve moves a device from requests
 * into `trusted`, and deny only marks the request, so a refused device stays listed.
 */
#include "settings/device_lists.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace orvalith {
namespace {

// An exact, case-sensitive match on both keys. It serves both device structs, which share these
// two members.
template <typename Device>
bool sameDevice(const Device& device, std::string_view address, std::string_view clientName) {
  return device.address == address && device.clientName == clientName;
}

}  // namespace

bool DeviceLists::isTrusted(std::string_view address, std::string_view clientName) const {
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const auto& device) { return sameDevice(device, address, clientName); });
}

// The pointer goes into `requests` and dangles after any call that adds or removes a request.
const DeviceRequest* DeviceLists::request(std::string_view address,
                                          std::string_view clientName) const {
  const auto found = std::find_if(requests.begin(), requests.end(), [&](const auto& device) {
    return sameDevice(device, address, clientName);
  });
  return found == requests.end() ? nullptr : &*found;
}

bool DeviceLists::addRequest(DeviceRequest device) {
  // A denied device counts as having asked, so asking again neither clears the refusal nor moves
  // it.
  if (request(device.address, device.clientName)) return false;
  const auto fromAddress = [&](const DeviceRequest& known) {
    return known.address == device.address;
  };
  // Erases at most one entry matching `counts`, and only once their number reaches `limit`. The
  // per-address pass runs first, so its erasure can leave the overall pass nothing to do. Example:
  // an address holding [denied, waiting, waiting, waiting] loses its first waiting one when a
  // fifth arrives.
  const auto makeRoom = [&](std::size_t limit, const auto& counts) {
    if (static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), counts)) < limit) {
      return;
    }
    // The oldest waiting request gives way; refusals stay while any waiting one is left.
    auto oldest = std::find_if(requests.begin(), requests.end(), [&](const DeviceRequest& known) {
      return counts(known) && !known.denied;
    });
    if (oldest == requests.end()) oldest = std::find_if(requests.begin(), requests.end(), counts);
    requests.erase(oldest);
  };
  makeRoom(kMaxRequestsPerAddress, fromAddress);
  makeRoom(kMaxRequests, [](const DeviceRequest&) { return true; });
  requests.push_back(std::move(device));
  return true;
}

// The keys are copied first because `device` may be an element of `requests`, which the last erase
// shifts.
void DeviceLists::approve(const DeviceRequest& device, std::string approvedAt) {
  const std::string address = device.address;
  const std::string clientName = device.clientName;
  std::erase_if(trusted, [&](const auto& known) { return sameDevice(known, address, clientName); });
  // Appended after any earlier approval is removed, so approveAll finds this device at
  // trusted.back().
  trusted.push_back({address, clientName, device.deviceType, std::move(approvedAt)});
  std::erase_if(requests,
                [&](const auto& known) { return sameDevice(known, address, clientName); });
}

std::vector<TrustedDevice> DeviceLists::approveAll(std::string_view address,
                                                   const std::string& approvedAt) {
  // A copy, since approve erases from `requests`. Refused requests from the address are approved
  // as well.
  std::vector<DeviceRequest> asking;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(asking),
               [&](const auto& device) { return device.address == address; });
  std::vector<TrustedDevice> approved;
  for (const auto& device : asking) {
    approve(device, approvedAt);
    approved.push_back(trusted.back());
  }
  return approved;
}

bool DeviceLists::deny(std::string_view address, std::string_view clientName) {
  for (auto& device : requests) {
    if (!sameDevice(device, address, clientName)) continue;
    device.denied = true;
    return true;
  }
  return false;
}

std::size_t DeviceLists::denyAll(std::string_view address) {
  std::size_t count = 0;
  for (auto& device : requests) {
    // Requests that were already refused are counted again.
    if (device.address != address) continue;
    device.denied = true;
    ++count;
  }
  return count;
}

bool DeviceLists::forget(std::string_view address, std::string_view clientName) {
  return std::erase_if(trusted, [&](const auto& device) {
           return sameDevice(device, address, clientName);
         }) > 0;
}

std::vector<TrustedDevice> DeviceLists::forgetAll(std::string_view address) {
  // The stable partition keeps both groups in their order, so the kept and the returned devices
  // stay oldest first.
  const auto kept = std::stable_partition(trusted.begin(), trusted.end(), [&](const auto& device) {
    return device.address != address;
  });
  std::vector<TrustedDevice> forgotten(kept, trusted.end());
  trusted.erase(kept, trusted.end());
  return forgotten;
}

bool isIpAddress(const std::string& text) {
  // Sixteen bytes hold an IPv6 address. A host name, or text with surrounding spaces, fails both
  // parses.
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

std::string utcTimestampNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // gmtime_r fills this local struct instead of a shared static one. The 20 characters written fit
  // the buffer.
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace orvalith
