#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <memory>
#include <string>

namespace orvalith {

// A PulseAudio client connection driven by its own threaded mainloop; that thread runs every
// callback of the context and of its streams. Works with PipeWire's pulse server as well.
class PulseConnection {
 public:
  // Connects to `server` ("unix:/path", "tcp:host"; empty: PULSE_SERVER, then the user's server)
  // and waits until the server accepted. Never spawns a server. Throws AudioSourceError.
  PulseConnection(const std::string& server, const std::string& clientName);
  // Disconnects and joins the mainloop thread: no callback runs afterwards. Streams of this
  // connection must be released first.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the mainloop lock: every libpulse call outside the callbacks needs it.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : mainloop_(connection.mainloop_.get()) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  pa_context* context() const { return context_.get(); }

  // With the lock held: releases the lock until a callback calls `signal`, then takes it again.
  void wait() { pa_threaded_mainloop_wait(mainloop_.get()); }
  // From a callback: wakes `wait`.
  void signal() { pa_threaded_mainloop_signal(mainloop_.get(), 0); }

  // With the lock held: waits until `operation` has completed or was cancelled (the connection
  // failed), then releases it. Its callback must call `signal`.
  void await(pa_operation* operation);

  // With the lock held: the last error of the connection, in words.
  std::string lastError() const;

 private:
  struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* mainloop) const { pa_threaded_mainloop_free(mainloop); }
  };
  struct ContextDeleter {
    void operator()(pa_context* context) const { pa_context_unref(context); }
  };

  static void onContextState(pa_context* context, void* self);

  std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> mainloop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
  bool running_ = false;
};

}  // namespace orvalith
