#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

// A connection that is opened again once the X server it lost answers again, at most one attempt
// a second: the input side lives on across a restarted X server. One thread at a time.
class RenewableConnection {
 public:
  // `what` names the user in the log lines ("Input injection"); `connection` may be null.
  RenewableConnection(std::string what, std::string displayName,
                      std::unique_ptr<X11Connection> connection);

  // The connection, or null while the server is away (logged once per loss). `renewed` is set
  // when this call opened a new one: whatever was read from the old one is stale.
  X11Connection* get(bool& renewed);
  X11Connection* get() {
    bool renewed = false;
    return get(renewed);
  }

 private:
  const std::string what_;
  const std::string displayName_;
  std::unique_ptr<X11Connection> connection_;
  bool lossReported_ = false;
  std::chrono::steady_clock::time_point nextAttempt_;
};

}  // namespace orvalith::x11
