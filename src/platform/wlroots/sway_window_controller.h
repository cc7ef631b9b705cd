#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/window_controller.h"
#include "platform/wlroots/sway_tree.h"

namespace orvalith::wlr {

class SwayIpc;

// Focuses and resizes windows through sway's commands, addressed by container id. Focusing a
// window in sway also raises it and switches to its workspace, so activate, raise and focus are
// one command. Connects on first use and again after the socket broke.
class SwayWindowController final : public WindowController {
 public:
  SwayWindowController();
  ~SwayWindowController() override;

  // WindowController
  WindowRequestResult activate(std::uint32_t window) override;
  WindowRequestResult raise(std::uint32_t window) override;
  WindowRequestResult focus(std::uint32_t window) override;
  // sway carries out a focus command before it answers it: there is nothing to wait for.
  bool waitUntilActive(std::uint32_t window, std::chrono::milliseconds timeout) override;
  WindowRequestResult resize(std::uint32_t window, std::uint32_t width,
                             std::uint32_t height) override;
  std::optional<ClientSize> maximumClientSize(std::uint32_t window) override;

 private:
  // Refused comes with a debug line.
  WindowRequestResult run(const std::string& command);
  SwayIpc* ipc();
  std::optional<SwayWindow> find(std::uint32_t window);
  // The width and height the border and title bar add to the window's content.
  static std::pair<std::uint32_t, std::uint32_t> decoration(const SwayWindow& window);

  std::unique_ptr<SwayIpc> ipc_;
};

}  // namespace orvalith::wlr
