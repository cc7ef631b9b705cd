#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalith {

// Splits a range of rows across a few long-lived helper threads and the calling thread.
class RowThreadPool {
 public:
  // `threadCount` threads work on each run, the caller included; at least one.
  explicit RowThreadPool(unsigned threadCount);
  ~RowThreadPool();
  RowThreadPool(const RowThreadPool&) = delete;
  RowThreadPool& operator=(const RowThreadPool&) = delete;

  unsigned threadCount() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Calls body(begin, end) for consecutive blocks of at most `blockRows` rows covering
  // [0, rows), spread over the threads, and returns when all are done. Runs must not overlap.
  void run(int rows, int blockRows, const std::function<void(int, int)>& body);

 private:
  void helperLoop();
  void work();

  std::vector<std::thread> helpers_;
  std::mutex mutex_;  // guards the fields down to `stopping_`
  std::condition_variable start_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  unsigned busyHelpers_ = 0;
  bool stopping_ = false;

  // Set before a run starts and read by the helpers during it.
  const std::function<void(int, int)>* body_ = nullptr;
  int rows_ = 0;
  int blockRows_ = 1;
  std::atomic<int> nextBlock_{0};
};

}  // namespace orvalith
