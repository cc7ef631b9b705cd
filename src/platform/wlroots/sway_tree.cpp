/*
 * Flattens sway's get_tree and get_outputs JSON into plain records. Walk descends recursively
 * through `nodes` and `floating_nodes`, carrying the name and frame of the last output and the
 * area of the last workspace it passed. Any node with an integer pid is taken as a window leaf and
 * filed as floating or tiled. `swayWindows` joins the two lists and moves the focused window to
 * the front. `findSwayWindow` searches that list, and `swayOutputs` reads the outputs reply on its
 * own.
 */
#include "platform/wlroots/sway_tree.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace orvalith::wlr {
namespace {

// All four fields must be numbers, or there is no rect at all; integers are read as doubles.
std::optional<Rect> rectOf(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return std::nullopt;
  const auto number = [&](const char* name) -> std::optional<double> {
    const auto value = it->find(name);
    if (value == it->end() || !value->is_number()) return std::nullopt;
    return value->get<double>();
  };
  const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Rect{*x, *y, *width, *height};
}

std::string textOf(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flagOf(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

// The output and work-area fields are not restored when a subtree is left, so each window takes
// those of the last output or workspace node visited before it in tree order.
struct Walk {
  std::string output;
  Rect outputFrame;
  Rect workArea;
  std::vector<SwayWindow> floating;
  std::vector<SwayWindow> tiled;

  void visit(const nlohmann::json& node, bool inFloating, int depth) {
    // sway nests outputs, workspaces and split containers a few levels deep; a deeper tree is not
    // one sway wrote.
    if (!node.is_object() || depth > 64) return;
    const std::string type = textOf(node, "type");
    if (type == "output") {
      output = textOf(node, "name");
      // An output without a usable rect gets an all-zero frame, and its work area starts out the
      // same.
      outputFrame = rectOf(node, "rect").value_or(Rect{});
      workArea = outputFrame;
    } else if (type == "workspace") {
      // A workspace without a rect falls back to its output's frame.
      workArea = rectOf(node, "rect").value_or(outputFrame);
    }
    const auto pid = node.find("pid");
    // A node with a pid is a window; its children are not visited.
    if (pid != node.end() && pid->is_number_integer()) {
      addWindow(node, pid->get<std::int32_t>(), inFloating);
      return;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      const auto list = node.find(children);
      if (list == node.end() || !list->is_array()) continue;
      // Floating carries down: every descendant of a `floating_nodes` list stays floating.
      const bool floating = inFloating || std::string_view(children) == "floating_nodes";
      for (const auto& child : *list) visit(child, floating, depth + 1);
    }
  }

  void addWindow(const nlohmann::json& node, std::int32_t pid, bool inFloating) {
    const auto id = node.find("id");
    const std::optional<Rect> rect = rectOf(node, "rect");
    const std::optional<Rect> content = rectOf(node, "window_rect");
    // A missing or negative id, or a missing `rect` or `window_rect`, drops the node without a
    // trace.
    if (id == node.end() || !id->is_number_unsigned() || !rect || !content) return;
    SwayWindow window;
    window.id = id->get<std::uint32_t>();
    // A name that is not a string leaves `title` empty, which differs from an empty string.
    if (const auto name = node.find("name"); name != node.end() && name->is_string()) {
      window.title = name->get<std::string>();
    }
    window.appId = textOf(node, "app_id");
    // The X11 class fills in only when app_id is missing or empty.
    if (window.appId.empty()) {
      if (const auto properties = node.find("window_properties");
          properties != node.end() && properties->is_object()) {
        window.appId = textOf(*properties, "class");
      }
    }
    window.pid = pid;
    // window_rect is relative to the container, which adds the border and title bar.
    window.frame =
        Rect{rect->x + content->x, rect->y + content->y, content->width, content->height};
    // The title bar lies above `rect`, in `deco_rect`.
    const double titleBar = std::max(0.0, rectOf(node, "deco_rect").value_or(Rect{}).height);
    // With a deco_rect 24 high, that container becomes (100, 176) 800x624; a negative height
    // counts as 0.
    window.container = Rect{rect->x, rect->y - titleBar, rect->width, rect->height + titleBar};
    window.visible = flagOf(node, "visible");
    window.focused = flagOf(node, "focused");
    // A floating_con node is floating even outside a `floating_nodes` list.
    window.floating = inFloating || textOf(node, "type") == "floating_con";
    window.output = output;
    window.outputFrame = outputFrame;
    window.workArea = workArea;
    (window.floating ? floating : tiled).push_back(std::move(window));
  }
};

}  // namespace

std::vector<SwayWindow> swayWindows(const nlohmann::json& tree) {
  Walk walk;
  walk.visit(tree, false, 0);
  std::vector<SwayWindow> windows = std::move(walk.floating);
  windows.insert(windows.end(), walk.tiled.begin(), walk.tiled.end());
  // stable_partition keeps the floating-before-tiled order among the rest: floating A and B with a
  // focused tiled C give C, A, B.
  std::stable_partition(windows.begin(), windows.end(),
                        [](const SwayWindow& window) { return window.focused; });
  return windows;
}

std::optional<SwayWindow> findSwayWindow(const nlohmann::json& tree, std::uint32_t id) {
  // The whole window list is built for every lookup.
  for (SwayWindow& window : swayWindows(tree)) {
    if (window.id == id) return std::move(window);
  }
  return std::nullopt;
}

std::vector<Rect> swayOutputs(const nlohmann::json& outputs) {
  std::vector<Rect> frames;
  if (!outputs.is_array()) return frames;
  for (const auto& output : outputs) {
    // Inactive outputs and ones without a full rect are left out.
    if (!output.is_object() || !flagOf(output, "active")) continue;
    if (const std::optional<Rect> rect = rectOf(output, "rect")) frames.push_back(*rect);
  }
  return frames;
}

}  // namespace orvalith::wlr
