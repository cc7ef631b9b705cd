#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

// A connection that is opened again once the X server it lost answers again, at most one attempt
// a second: the input side lives on across a restarted X server. One thread at a time.
class RenewableConnection {
 public:
  // `what` names the user in the log lines ("Input injection"); `connection` may be null. A new
  // connection is taken only when `usable` accepts it (an extension the user needs, say).
  RenewableConnection(std::string what, std::string displayName,
                      std::unique_ptr<X11Connection> connection,
                      std::function<bool(X11Connection&)> usable = {});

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
  std::function<bool(X11Connection&)> usable_;
  bool lossReported_ = false;
  std::chrono::steady_clock::time_point nextAttempt_;
};

}  // namespace orvalith::x11
