/*
 * Looks up one PipeWire node's title over a short-lived connection of its own: a main loop,
 * context and core are made on the given descriptor, a registry listener records the node's
 * description or media name as globals are announced, and a core sync marks the end of those
 * announcements. The loop runs until the sync's done event, a core error or a 3-second timer.
 * Everything is then torn down in reverse order and the title, possibly empty, is returned.
 */
#include "platform/portal/pipewire_node_title.h"

#include <pipewire/pipewire.h>
#include <unistd.h>

#include "platform/portal/pipewire_init.h"

namespace orvalith::portal {
namespace {

constexpr int kTimeoutSeconds = 3;

// Shared by the three callbacks through their data pointer; pending holds the sequence number of
// the sync whose done event ends the wait.
struct Lookup {
  std::uint32_t nodeId = 0;
  std::string title;
  pw_main_loop* loop = nullptr;
  int pending = 0;
};

void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict* properties) {
  auto* lookup = static_cast<Lookup*>(data);
  if (id != lookup->nodeId || !properties || std::string_view(type) != PW_TYPE_INTERFACE_Node) {
    return;
  }
  // Description is tried before media name, and an empty value counts as absent, so a node whose
  // description is empty falls through to its media name.
  for (const char* key : {PW_KEY_NODE_DESCRIPTION, PW_KEY_MEDIA_NAME}) {
    if (const char* value = spa_dict_lookup(properties, key); value && *value) {
      lookup->title = value;
      return;
    }
  }
}

void onDone(void* data, std::uint32_t id, int seq) {
  auto* lookup = static_cast<Lookup*>(data);
  // Done events for other objects or other sequence numbers are ignored; only the answer to this
  // lookup's own sync stops the loop.
  if (id == PW_ID_CORE && seq == lookup->pending) pw_main_loop_quit(lookup->loop);
}

void onError(void* data, std::uint32_t id, int, int, const char*) {
  if (id == PW_ID_CORE) pw_main_loop_quit(static_cast<Lookup*>(data)->loop);
}

}  // namespace

std::string pipeWireNodeTitle(int fd, std::uint32_t nodeId) {
  initPipeWire();
  Lookup lookup;
  lookup.nodeId = nodeId;
  lookup.loop = pw_main_loop_new(nullptr);
  pw_context* context =
      lookup.loop ? pw_context_new(pw_main_loop_get_loop(lookup.loop), nullptr, 0) : nullptr;
  pw_core* core = context ? pw_context_connect_fd(context, fd, nullptr, 0) : nullptr;
  if (!core) {
    if (!context) ::close(fd);
    if (context) pw_context_destroy(context);
    if (lookup.loop) pw_main_loop_destroy(lookup.loop);
    return {};
  }
  static const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &onGlobal;
    return events;
  }();
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &onDone;
    events.error = &onError;
    return events;
  }();
  pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  spa_hook registryListener{}, coreListener{};
  pw_registry_add_listener(registry, &registryListener, &registryEvents, &lookup);
  pw_core_add_listener(core, &coreListener, &coreEvents, &lookup);
  // Every global is announced before the answer to this round trip.
  lookup.pending = pw_core_sync(core, PW_ID_CORE, 0);

  // A one-shot timer bounds the wait at kTimeoutSeconds even when the server never answers the
  // sync.
  spa_source* timeout = pw_loop_add_timer(
      pw_main_loop_get_loop(lookup.loop),
      [](void* data, std::uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); },
      lookup.loop);
  timespec after{kTimeoutSeconds, 0};
  pw_loop_update_timer(pw_main_loop_get_loop(lookup.loop), timeout, &after, nullptr, false);
  pw_main_loop_run(lookup.loop);

  pw_loop_destroy_source(pw_main_loop_get_loop(lookup.loop), timeout);
  spa_hook_remove(&registryListener);
  spa_hook_remove(&coreListener);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(lookup.loop);
  return lookup.title;
}

}  // namespace orvalith::portal
