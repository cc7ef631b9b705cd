#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_window.h"

namespace orvalith::wlr {

// One application window of sway's layout tree.
struct SwayWindow {
  std::uint32_t id = 0;  // sway's container id: stable while the window lives
  std::optional<std::string> title;
  std::string appId;  // the Wayland app_id, or the X11 class of an XWayland window
  std::int32_t pid = 0;
  Rect frame;      // the window's content (no border or title bar), in layout coordinates
  Rect container;  // the content with its border and title bar: what sway sizes and places
  bool visible = false;
  bool focused = false;
  bool floating = false;
  std::string output;  // the output the window's workspace is on
  Rect outputFrame;    // that output in layout coordinates
  Rect workArea;       // its workspace: the output less bars and gaps

  bool operator==(const SwayWindow&) const = default;
};

// Every application window of a get_tree reply: the focused one first, then floating windows
// (they lie on top), then the tiled ones, each group in tree order. Malformed nodes are skipped.
std::vector<SwayWindow> swayWindows(const nlohmann::json& tree);

// The window with sway's container id `id` in a get_tree reply; none when it is not there.
std::optional<SwayWindow> findSwayWindow(const nlohmann::json& tree, std::uint32_t id);

// The active outputs of a get_outputs reply, in layout coordinates.
std::vector<Rect> swayOutputs(const nlohmann::json& outputs);

}  // namespace orvalith::wlr
