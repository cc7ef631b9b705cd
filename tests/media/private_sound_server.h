#pragma once

#include <sys/types.h>

#include <string>

namespace orvalith::testing {

// A PulseAudio server of the test's own, in a scratch directory, for cases the shared test server
// must not see (no output at all, a server that dies). Killed and removed on destruction.
class PrivateSoundServer {
 public:
  // With `withSink`, a null sink "private_null" at 48 kHz is the default output; without, the
  // server has no output. Throws std::runtime_error when it does not come up within 10 s.
  explicit PrivateSoundServer(bool withSink);
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // The address for libpulse: "unix:{dir}/native".
  const std::string& address() const { return address_; }
  // Ends the server at once, as a crash would.
  void kill();
  // Starts it again (after `kill`) at the same address. Throws like the constructor.
  void restart();

 private:
  void start();

  bool withSink_ = false;
  std::string directory_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace orvalith::testing
