/*
 * Holds the one main executor and the id of the thread that installed it in a mutex-guarded
 * static; every accessor locks it, and install must run before posts can succeed.
 */
#include "support/main_thread.h"

#include <boost/asio/post.hpp>
#include <mutex>
#include <thread>

namespace orvalith {
namespace {

struct MainThreadState {
  std::mutex mutex;
  asio::any_io_executor executor;
  std::thread::id threadId;
};

MainThreadState& state() {
  static MainThreadState instance;
  return instance;
}

}  // namespace

void MainThread::install(asio::any_io_executor executor) {
  std::lock_guard lock(state().mutex);
  state().executor = std::move(executor);
  state().threadId = std::this_thread::get_id();
}

void MainThread::uninstall() {
  std::lock_guard lock(state().mutex);
  state().executor = {};
  state().threadId = {};
}

bool MainThread::isCurrent() {
  std::lock_guard lock(state().mutex);
  // Both must hold: after uninstall the cleared id matches no running thread, and the executor
  // test makes that explicit.
  return state().executor && state().threadId == std::this_thread::get_id();
}

bool MainThread::post(std::function<void()> task) {
  asio::any_io_executor target = executor();
  if (!target) return false;
  asio::post(target, std::move(task));
  return true;
}

asio::any_io_executor MainThread::executor() {
  std::lock_guard lock(state().mutex);
  return state().executor;
}

}  // namespace orvalith
