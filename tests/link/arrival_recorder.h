#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_waiter.h"

namespace orvalith::testing {

// One packet as it arrived at the client.
struct Arrival {
  std::chrono::steady_clock::time_point at;
  std::uint8_t streamId = 0;  // video only
  std::uint16_t sequence = 0;
  bool keyFrame = false;
  std::size_t bytes = 0;  // the whole packet, length prefix included
  // From the packet's timestamp to its arrival: video packets carry their capture time on the
  // steady clock, audio packets the wall clock when they were made; both in 90 kHz ticks.
  double delayMs = 0;
};

// A video or audio client: connects on the calling thread (so the socket stays in that thread's
// network namespace) and reads packets on a thread of its own until destroyed, recording each
// arrival. Every wait is bounded.
class ArrivalRecorder {
 public:
  enum class Kind { video, audio };

  // Throws std::runtime_error when the connection fails.
  ArrivalRecorder(Kind kind, const std::string& address, std::uint16_t port);
  ~ArrivalRecorder();
  ArrivalRecorder(const ArrivalRecorder&) = delete;
  ArrivalRecorder& operator=(const ArrivalRecorder&) = delete;

  // Stops reading (the connection stays open and the host meets a full receive window) and goes
  // on again.
  void pause();
  void resume();

  std::vector<Arrival> arrivals() const { return arrivals_.values(); }
  // True once a packet arrived at or after `time`; false after `timeout`.
  bool waitForArrivalAfter(std::chrono::steady_clock::time_point time,
                           std::chrono::milliseconds timeout);
  // True once `ready(arrivals)` holds; false after `timeout`.
  template <typename Ready>
  bool waitUntil(Ready ready, std::chrono::milliseconds timeout) {
    return arrivals_.waitUntil(ready, timeout);
  }
  // Whether the host ended the connection.
  bool ended() const { return ended_.load(); }
  // Bytes this end's kernel has received and not yet handed to the reader.
  std::size_t unreadBytes() const;

 private:
  void readLoop();
  void parse();

  const Kind kind_;
  int fd_ = -1;
  std::vector<std::uint8_t> pending_;  // reader thread only
  Recorder<Arrival> arrivals_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;  // under mutex_
  bool stop_ = false;    // under mutex_
  std::atomic<bool> ended_{false};
  std::thread reader_;
};

}  // namespace orvalith::testing
