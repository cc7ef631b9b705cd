/*
 * Opens a libpulse context on a threaded mainloop and blocks until the server accepts or refuses
 * it. The constructor starts the mainloop thread, then connects and waits under the Lock.
 * onContextState calls signal on each context state change, and wait and await sleep on that same
 * signal. The destructor clears the callback and disconnects under the lock, then stops the thread
 * outside it.
 */
#include "platform/pulse/pulse_connection.h"

#include <pulse/error.h>

#include "platform/audio_source.h"

namespace orvalith {

PulseConnection::PulseConnection(const std::string& server, const std::string& clientName)
    : mainloop_(pa_threaded_mainloop_new()) {
  if (!mainloop_) throw AudioSourceError("Cannot create the PulseAudio mainloop");
  context_.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop_.get()), clientName.c_str()));
  if (!context_) throw AudioSourceError("Cannot create the PulseAudio context");
  pa_context_set_state_callback(context_.get(), &PulseConnection::onContextState, this);
  // The thread starts before connecting so that state changes reach onContextState and wake the
  // wait loop below.
  if (pa_threaded_mainloop_start(mainloop_.get()) < 0) {
    throw AudioSourceError("Cannot start the PulseAudio mainloop");
  }
  running_ = true;

  std::string failure;
  {
    Lock lock(*this);
    if (pa_context_connect(context_.get(), server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // lastError is read while the lock is still held.
      failure = lastError();
    } else {
      // Every intermediate state change also signals, so the loop checks again until the state is
      // READY or has failed.
      for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_.get());
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
          failure = lastError();
          break;
        }
        wait();
      }
    }
  }
  if (!failure.empty()) {
    // The destructor does not run for a throwing constructor.
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    // Members already constructed are still freed after the throw, so the thread is stopped first
    // and no longer runs while they go.
    pa_threaded_mainloop_stop(mainloop_.get());
    throw AudioSourceError("Cannot connect to the sound server: " + failure);
  }
}

PulseConnection::~PulseConnection() {
  {
    Lock lock(*this);
    // Cleared before the disconnect so its state change does not signal an object being destroyed.
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    pa_context_disconnect(context_.get());
  }
  // Joins the mainloop thread, which needs the lock to finish: so outside the lock.
  if (running_) pa_threaded_mainloop_stop(mainloop_.get());
}

void PulseConnection::await(pa_operation* operation) {
  // A null operation is skipped, so it is neither waited on nor unreferenced.
  if (!operation) return;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
  pa_operation_unref(operation);
}

std::string PulseConnection::lastError() const {
  return pa_strerror(pa_context_errno(context_.get()));
}

void PulseConnection::onContextState(pa_context* /*context*/, void* self) {
  // Connects and failures both wake whoever waits; each waiter checks the state it needs.
  static_cast<PulseConnection*>(self)->signal();
}

}  // namespace orvalith
