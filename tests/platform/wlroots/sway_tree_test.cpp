/*
 * Tests swayWindows, which flattens a get_tree reply into windows with their ids, processes,
 * names, outputs and rectangles. It also tests swayOutputs, which takes the rectangles of active
 * outputs from a get_outputs reply. The fixture tree mixes tiled, floating, XWayland, scratchpad
 * and malformed nodes. Input of the wrong shape must give empty results.
 */
#include "platform/wlroots/sway_tree.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvalith::wlr {
namespace {

// A trimmed get_tree reply of sway 1.7: two outputs, a bar-shortened workspace, a tiled split
// with a titled, bordered window, a floating window, an XWayland window and a scratchpad window.
constexpr const char* kTree = R"({
  "id": 1, "type": "root", "rect": {"x": 0, "y": 0, "width": 3200, "height": 1080},
  "nodes": [
    {"id": 2, "type": "output", "name": "__i3", "rect": {"x": 0, "y": 0, "width": 0, "height": 0},
     "nodes": [{"id": 3, "type": "workspace", "name": "__i3_scratch",
                "rect": {"x": 0, "y": 0, "width": 0, "height": 0},
                "floating_nodes": [{"id": 20, "type": "floating_con", "pid": 900,
                  "app_id": "notes", "name": "Scratch", "visible": false,
                  "rect": {"x": 10, "y": 10, "width": 200, "height": 100},
                  "window_rect": {"x": 0, "y": 0, "width": 200, "height": 100}}]}]},
    {"id": 4, "type": "output", "name": "HEADLESS-1",
     "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},
     "nodes": [{"id": 5, "type": "workspace", "name": "1",
                "rect": {"x": 0, "y": 30, "width": 1920, "height": 1050},
                "nodes": [{"id": 6, "type": "con", "layout": "splith",
                           "rect": {"x": 0, "y": 30, "width": 1920, "height": 1050},
                           "nodes": [
                  {"id": 7, "type": "con", "pid": 100, "app_id": "foot", "name": "shell",
                   "visible": true, "focused": false,
                   "rect": {"x": 0, "y": 55, "width": 960, "height": 1025},
                   "window_rect": {"x": 2, "y": 0, "width": 956, "height": 1023},
                   "deco_rect": {"x": 0, "y": 0, "width": 960, "height": 25}},
                  {"id": 8, "type": "con", "pid": 101, "app_id": null, "name": null,
                   "window_properties": {"class": "XTerm"}, "visible": true, "focused": true,
                   "rect": {"x": 960, "y": 30, "width": 960, "height": 1050},
                   "window_rect": {"x": 0, "y": 0, "width": 960, "height": 1050}},
                  {"id": "broken", "type": "con", "pid": 102,
                   "rect": {"x": 0, "y": 0, "width": 1, "height": 1},
                   "window_rect": {"x": 0, "y": 0, "width": 1, "height": 1}},
                  {"id": 9, "type": "con", "pid": 103, "rect": {"x": 0, "y": 0}}]}],
                "floating_nodes": [{"id": 10, "type": "floating_con", "pid": 104,
                  "app_id": "org.example.Viewer", "name": "Picture", "visible": true,
                  "rect": {"x": 300, "y": 200, "width": 640, "height": 480},
                  "window_rect": {"x": 0, "y": 0, "width": 640, "height": 480}}]}]},
    {"id": 11, "type": "output", "name": "HEADLESS-2",
     "rect": {"x": 1920, "y": 0, "width": 1280, "height": 720},
     "nodes": [{"id": 12, "type": "workspace", "name": "2",
                "rect": {"x": 1920, "y": 0, "width": 1280, "height": 720}, "nodes": []}]}
  ]})";

TEST(SwayTreeTest, WindowsComeFocusedFirstThenFloatingThenTiledWithTheirPlaces) {
  const std::vector<SwayWindow> windows = swayWindows(nlohmann::json::parse(kTree));
  // Of the six window nodes, the one with a string id and the one whose rect lacks width and
  // height are dropped, leaving 8, 20, 10 and 7.
  ASSERT_EQ(windows.size(), 4u);  // the malformed nodes are skipped

  EXPECT_EQ(windows[0].id, 8u);          // focused
  // app_id is null here, so the class from window_properties takes its place; the null name gives
  // no title at all.
  EXPECT_EQ(windows[0].appId, "XTerm");  // an XWayland window goes by its class
  EXPECT_FALSE(windows[0].title.has_value());

  EXPECT_EQ(windows[1].id, 20u);  // floating, in tree order: the scratchpad comes first
  EXPECT_FALSE(windows[1].visible);
  // A scratchpad window keeps the hidden __i3 output as its output.
  EXPECT_EQ(windows[1].output, "__i3");

  const SwayWindow& floating = windows[2];
  EXPECT_EQ(floating.id, 10u);
  EXPECT_TRUE(floating.floating);
  // The floating frame is rect shifted by window_rect's offset, which here is 0, so the frame
  // equals rect.
  EXPECT_EQ(floating.frame, (Rect{300, 200, 640, 480}));

  const SwayWindow& tiled = windows[3];
  EXPECT_EQ(tiled.id, 7u);
  EXPECT_EQ(tiled.title, "shell");
  EXPECT_EQ(tiled.pid, 100);
  EXPECT_FALSE(tiled.floating);
  // The content lies inside the border, under the title bar; sway's own box holds both.
  EXPECT_EQ(tiled.frame, (Rect{2, 55, 956, 1023}));
  // The container is rect grown upward by deco_rect's height: y is 55 - 25 = 30 and height is 1025
  // + 25 = 1050.
  EXPECT_EQ(tiled.container, (Rect{0, 30, 960, 1050}));
  EXPECT_EQ(floating.container, floating.frame);  // no decoration
  EXPECT_EQ(tiled.output, "HEADLESS-1");
  // outputFrame is the output's rect, and workArea is its workspace's rect, which the bar leaves
  // 30 pixels shorter.
  EXPECT_EQ(tiled.outputFrame, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(tiled.workArea, (Rect{0, 30, 1920, 1050}));  // less the bar
}

TEST(SwayTreeTest, MalformedRepliesGiveNothing) {
  // Each text parses as JSON but holds no usable node: null, an empty array, a nodes field that is
  // not an array, and nodes that are not objects.
  for (const char* text : {"null", "[]", R"({"nodes": 5})", R"({"nodes": [1, "x", null]})"}) {
    EXPECT_TRUE(swayWindows(nlohmann::json::parse(text)).empty()) << text;
    EXPECT_TRUE(swayOutputs(nlohmann::json::parse(text)).empty()) << text;
  }
}

TEST(SwayTreeTest, OnlyActiveOutputsSpanTheLayout) {
  // HEADLESS-2 is inactive with an empty rect and is dropped; the two active outputs keep their
  // order.
  const auto outputs = swayOutputs(nlohmann::json::parse(R"([
    {"name": "HEADLESS-1", "active": true, "rect": {"x": 0, "y": 0, "width": 1280, "height": 720}},
    {"name": "HEADLESS-2", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}},
    {"name": "HEADLESS-3", "active": true, "rect": {"x": 1280, "y": 0, "width": 800, "height": 600}}
  ])"));
  EXPECT_EQ(outputs, (std::vector<Rect>{{0, 0, 1280, 720}, {1280, 0, 800, 600}}));
}

}  // namespace
}  // namespace orvalith::wlr
