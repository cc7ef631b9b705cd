#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>

namespace orvalith {

namespace asio = boost::asio;

// The process's main executor: AppState, the orchestrator and everything the UI shows live on it.
// Headless it is an io_context run on the main thread; with the GUI it posts onto Qt's loop.
// Other threads change main-thread state only by posting here.
class MainThread {
 public:
  // Called on the thread that runs `executor`; that thread becomes the main thread.
  static void install(asio::any_io_executor executor);
  // Forgets the executor; later posts report false. For tests and shutdown.
  static void uninstall();

  static bool isCurrent();
  // Queues `task` on the main executor. Returns false when none is installed (the task is dropped).
  static bool post(std::function<void()> task);
  // Null when none is installed.
  static asio::any_io_executor executor();
};

}  // namespace orvalith
