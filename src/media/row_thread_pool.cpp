/*
 * Splits one row range at a time across the calling thread and threadCount − 1 long-lived helpers.
 * `run` publishes the body and range under the mutex and bumps `generation_` to wake the helpers.
 * Every thread then claims blocks from the atomic `nextBlock_` until the range is used up. `run`
 * returns once each helper has counted itself out of `busyHelpers_`.
 */
#include "media/row_thread_pool.h"

#include <algorithm>

#include "support/thread_name.h"

namespace orvalith {

RowThreadPool::RowThreadPool(unsigned threadCount) {
  // A count of 0 or 1 gives no helpers, so the caller does all the work alone.
  const unsigned helpers = std::max(threadCount, 1u) - 1;
  helpers_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i)
    helpers_.emplace_back([this] {
      nameThisThread("orv-rows");
      helperLoop();
    });
}

RowThreadPool::~RowThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (auto& helper : helpers_) helper.join();
}

void RowThreadPool::run(int rows, int blockRows, const std::function<void(int, int)>& body) {
  if (rows <= 0) return;
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    rows_ = rows;
    blockRows_ = std::max(blockRows, 1);
    nextBlock_.store(0);
    // Each helper decrements this once after its `work` returns, so `run` waits for every helper,
    // even one that claimed no block.
    busyHelpers_ = static_cast<unsigned>(helpers_.size());
    ++generation_;
  }
  start_.notify_all();
  work();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busyHelpers_ == 0; });
  body_ = nullptr;
}

void RowThreadPool::helperLoop() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    work();
    std::lock_guard lock(mutex_);
    if (--busyHelpers_ == 0) done_.notify_one();
  }
}

void RowThreadPool::work() {
  for (;;) {
    const int block = nextBlock_.fetch_add(1);
    // For example, rows 10 and blockRows 4 give blocks [0,4), [4,8) and [8,10). Claimed block 3
    // begins at 12, which is at least 10, so that thread stops.
    const long begin = static_cast<long>(block) * blockRows_;
    if (begin >= rows_) return;
    const int end = static_cast<int>(std::min<long>(rows_, begin + blockRows_));
    (*body_)(static_cast<int>(begin), end);
  }
}

}  // namespace orvalith
