#pragma once

#include <string>

namespace orvalith {

// A netlink socket on which the kernel reports that this computer's IPv4 or IPv6 addresses or its
// links changed (an interface up or down). The reports only say that something changed: whoever
// watches it reads the interfaces again once per burst. Shared by the core's list of local
// networks and the UI's address display; holds no thread, the owner polls `fd()`.
class AddressChanges {
 public:
  // Opens and subscribes the socket; `valid()` says whether that worked.
  AddressChanges();
  ~AddressChanges();
  AddressChanges(const AddressChanges&) = delete;
  AddressChanges& operator=(const AddressChanges&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Why the socket could not be opened; empty when it was.
  const std::string& error() const { return error_; }
  // Non-blocking; readable once a change was reported. -1 when not valid.
  int fd() const { return fd_; }
  // Reads every waiting report without blocking. True when there was one, or when reports were
  // lost because too many came at once (the kernel's buffer overflowed): either way, read the
  // interfaces again.
  bool drain();

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace orvalith
