#include "platform/wlroots/wlr_desktop_probe.h"

#include <fmt/format.h>

#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/wayland_display.h"

namespace orvalith::wlr {

std::optional<std::string> wlrootsDesktopMissing() {
  std::string error;
  const std::unique_ptr<WaylandDisplay> display = WaylandDisplay::connect(error);
  if (!display) return error;
  if (const std::string missing = display->missingInterfaces(); !missing.empty()) {
    return fmt::format("the compositor lacks {}", missing);
  }
  if (!SwayIpc::connect(SwayIpc::socketPath(), error)) {
    return fmt::format("sway's IPC socket cannot be reached ({})", error);
  }
  return std::nullopt;
}

std::optional<std::string> wlrootsInputMissing() {
  std::string error;
  const std::unique_ptr<WaylandDisplay> display = WaylandDisplay::connect(error);
  if (!display) return "Input cannot be injected: " + error;
  if (!display->virtualPointers() || !display->virtualKeyboards() || !display->seat()) {
    return "The Wayland compositor offers no virtual pointer and keyboard: input cannot be "
           "injected";
  }
  return std::nullopt;
}

}  // namespace orvalith::wlr
