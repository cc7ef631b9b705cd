/*
 * Runs PipeWire's process-wide pw_init exactly once, however many threads call initPipeWire.
 */
#include "platform/portal/pipewire_init.h"

#include <pipewire/pipewire.h>

#include <mutex>

namespace orvalith::portal {

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace orvalith::portal
