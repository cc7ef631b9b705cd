// Against a real X server with a window manager ($DISPLAY: Xvfb + openbox).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#define XK_LATIN1
#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <set>

#include "headset_inputs.h"
#include "input/input_injector.h"
#include "input/key_code_map.h"
#include "log_lines.h"
#include "platform/x11/x11_window_controller.h"
#include "platform/x11/xkb_key_names.h"
#include "platform/x11/xtest_event_poster.h"
#include "recording_window.h"
#include "support/main_thread.h"

namespace orvalith {
namespace {

using testing::LogLines;
using testing::ReceivedEvent;
using testing::RecordingWindow;
using Events = std::vector<ReceivedEvent>;

constexpr std::uint16_t kModifierMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

std::size_t countOf(const Events& events, std::uint8_t type, std::uint8_t detail) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
    return e.type == type && e.detail == detail;
  }));
}

const ReceivedEvent* lastOf(const Events& events, std::uint8_t type) {
  const auto found = std::find_if(events.rbegin(), events.rend(),
                                  [type](const auto& event) { return event.type == type; });
  return found == events.rend() ? nullptr : &*found;
}

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "needs DISPLAY: an X server with a window manager";
    MainThread::install(context_.get_executor());
    poster_ = x11::XTestEventPoster::create();
    controller_ = x11::X11WindowController::create();
    ASSERT_TRUE(poster_ && controller_);
    focus_ = std::make_shared<FocusManager>(controller_, context_.get_executor());
    injector_ = std::make_unique<InputInjector>(poster_, focus_);
  }
  void TearDown() override { MainThread::uninstall(); }

  std::unique_ptr<RecordingWindow> openWindow(const std::string& title,
                                              const std::string& className = "OrvalithInputTest") {
    testing::RecordingWindowSpec spec;
    spec.title = title;
    spec.className = className;
    auto window = std::make_unique<RecordingWindow>(spec);
    EXPECT_TRUE(window->waitManaged()) << title;
    return window;
  }

  // Processes `event` aimed at `window` as the input routing would, then runs what it queued.
  void inject(RecordingWindow& window, const std::string& title, const HeadsetInput& event) {
    injector_->processInput(event, InputTarget{window.id(), window.frame(), getpid(), title});
    context_.restart();
    context_.poll();
  }

  bool waitActive(RecordingWindow& window, xcb_window_t expected) {
    return window.waitFor([&](const Events&) { return window.activeWindow() == expected; });
  }

  boost::asio::io_context context_;
  std::shared_ptr<x11::XTestEventPoster> poster_;
  std::shared_ptr<x11::X11WindowController> controller_;
  std::shared_ptr<FocusManager> focus_;
  std::unique_ptr<InputInjector> injector_;
};

using testing::keyDown;
using testing::keyIgnored;
using testing::keyUp;
using testing::moveTo;
using testing::press;
using testing::release;
using testing::scroll;

TEST_F(X11InputTest, PointerEventsLandAtTheMappedPointsWithTheirButtons) {
  auto window = openWindow("Pointer target");
  const Rect frame = window->frame();
  EXPECT_EQ(frame, (Rect{100, 200, 800, 600}));

  // 32768 / 65535 across maps to 100 + 400.006: pixel 400 of the window.
  inject(*window, "Pointer target", moveTo(32768.0 / 65535, 16384.0 / 65535));
  ASSERT_TRUE(window->waitFor([](const Events& events) {
    const auto* motion = lastOf(events, XCB_MOTION_NOTIFY);
    return motion && motion->x == 400 && motion->y == 150;
  }));

  // Left, right and middle: X buttons 1, 3 and 2.
  const std::pair<MouseButton, std::uint8_t> buttons[] = {
      {MouseButton::left, 1}, {MouseButton::right, 3}, {MouseButton::middle, 2}};
  for (const auto& [button, xButton] : buttons) {
    window->clear();
    inject(*window, "Pointer target", press(button));
    inject(*window, "Pointer target", release(button));
    ASSERT_TRUE(window->waitFor([xButton](const Events& events) {
      return countOf(events, XCB_BUTTON_RELEASE, xButton) == 1;
    })) << "X button "
        << int{xButton};
    const auto* press = lastOf(window->received(), XCB_BUTTON_PRESS);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->detail, xButton);
    EXPECT_EQ(press->x, 0);
    EXPECT_EQ(press->y, 0);
  }

  // -120 pixels: three clicks of the downward wheel, at the point the pointer was warped to.
  window->clear();
  inject(*window, "Pointer target", scroll(-120, 16384.0 / 65535, 32768.0 / 65535));
  ASSERT_TRUE(window->waitFor(
      [](const Events& events) { return countOf(events, XCB_BUTTON_RELEASE, 5) == 3; }));
  EXPECT_EQ(countOf(window->received(), XCB_BUTTON_PRESS, 5), 3u);
  EXPECT_EQ(countOf(window->received(), XCB_BUTTON_PRESS, 4), 0u);
  const auto* wheel = lastOf(window->received(), XCB_BUTTON_PRESS);
  EXPECT_EQ(wheel->x, 200);
  EXPECT_EQ(wheel->y, 300);
}

TEST_F(X11InputTest, KeysArriveWithExactlyTheEventsModifiers) {
  auto window = openWindow("Key target");
  inject(*window, "Key target", press(MouseButton::left, 0.01, 0.01));  // focuses the window
  inject(*window, "Key target", release(MouseButton::left, 0.01, 0.01));
  ASSERT_TRUE(waitActive(*window, window->id()));
  const xcb_keycode_t keyA = window->keycodeOf(XK_a);
  const xcb_keycode_t keyZ = window->keycodeOf(XK_z);
  ASSERT_NE(keyA, 0);

  // 65 with Shift | Command: "a" with Shift and Super (Mod4) held, nothing else.
  LogLines log;
  inject(*window, "Key target", keyDown(65, 9));
  inject(*window, "Key target", keyUp(65, 9));
  ASSERT_TRUE(window->waitFor(
      [&](const Events& events) { return countOf(events, XCB_KEY_RELEASE, keyA) == 1; }));
  const auto* press = lastOf(window->received(), XCB_KEY_PRESS);
  for (const auto& event : window->received()) {
    if (event.type == XCB_KEY_PRESS && event.detail == keyA) press = &event;
  }
  EXPECT_EQ(press->detail, keyA);
  EXPECT_EQ(press->state & kModifierMask, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4);
  // The modifiers pressed for the key are let go again.
  EXPECT_FALSE(window->isKeyDown(window->keycodeOf(XK_Shift_L)));
  EXPECT_FALSE(window->isKeyDown(window->keycodeOf(XK_Super_L)));

  // An ignored key posts nothing and an unmapped code logs its line: the next key seen is "z".
  window->clear();
  inject(*window, "Key target", keyIgnored(65));
  inject(*window, "Key target", keyDown(19));
  EXPECT_EQ(log.count(LogLevel::debug, "Unmapped Windows VK code: 0x13"), 1u);
  inject(*window, "Key target", keyDown(90));
  inject(*window, "Key target", keyUp(90));
  ASSERT_TRUE(window->waitFor(
      [&](const Events& events) { return countOf(events, XCB_KEY_RELEASE, keyZ) == 1; }));
  const auto& received = window->received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(countOf(received, XCB_KEY_PRESS, keyA), 0u);
  EXPECT_EQ(countOf(received, XCB_KEY_PRESS, keyZ), 1u);

  // The event's flags replace held modifiers: with Shift down, a key without flags arrives
  // unshifted, and Shift is down again afterwards.
  window->clear();
  inject(*window, "Key target", keyDown(16, 1));
  inject(*window, "Key target", keyDown(65, 0));
  inject(*window, "Key target", keyUp(65, 0));
  inject(*window, "Key target", keyDown(90, 1));
  inject(*window, "Key target", keyUp(90, 1));
  inject(*window, "Key target", keyUp(16, 0));
  ASSERT_TRUE(window->waitFor(
      [&](const Events& events) { return countOf(events, XCB_KEY_RELEASE, keyZ) == 1; }));
  for (const auto& event : window->received()) {
    if (event.type != XCB_KEY_PRESS) continue;
    if (event.detail == keyA) {
      EXPECT_EQ(event.state & kModifierMask, 0);
    } else if (event.detail == keyZ) {
      EXPECT_EQ(event.state & kModifierMask, XCB_MOD_MASK_SHIFT);
    }
  }
  // The Shift that was let go last is up again: the keyboard ends as the user left it.
  const xcb_keycode_t shift = window->keycodeOf(XK_Shift_L);
  EXPECT_TRUE(window->waitFor([&](const Events&) { return !window->isKeyDown(shift); }));
}

// The server's keycodes by key name, read on a connection of the test's own.
x11::XkbKeyNames serverKeyNames() {
  const auto connection = x11::X11Connection::open("");
  EXPECT_TRUE(connection && x11::XkbKeyNames::watch(connection->get()));
  auto names = x11::XkbKeyNames::read(connection->get());
  EXPECT_TRUE(names);
  return names.value_or(x11::XkbKeyNames{});
}

// Loads a keyboard layout on the test desktop for as long as it lives, then the US one again.
class LayoutSwitch {
 public:
  explicit LayoutSwitch(const std::string& layout) { set(layout); }
  ~LayoutSwitch() { set("us"); }

 private:
  static void set(const std::string& layout) {
    ASSERT_EQ(std::system(("setxkbmap " + layout).c_str()), 0) << "setxkbmap " << layout;
  }
};

TEST_F(X11InputTest, EveryMappedKeyIsOnTheKeyboardWhereTheUsLayoutHasIt) {
  auto window = openWindow("Keymap");
  const x11::XkbKeyNames names = serverKeyNames();
  for (const auto& [windowsCode, key] : KeyCodeMap::entries()) {
    EXPECT_NE(names.keycodeOf(key), 0) << key << " for code " << int{windowsCode};
  }
  // Under the US layout the named positions carry the characters the Windows codes stand for.
  for (const auto& [windowsCode, keysym] :
       {std::pair{89, XK_y}, std::pair{90, XK_z}, std::pair{186, XK_semicolon},
        std::pair{192, XK_grave}, std::pair{48, XK_0}, std::pair{13, XK_Return}}) {
    EXPECT_EQ(names.keycodeOf(*KeyCodeMap::lookup(static_cast<std::uint8_t>(windowsCode))),
              window->keycodeOf(keysym))
        << "code " << windowsCode;
  }
}

TEST_F(X11InputTest, KeysArePressedByPositionWhateverTheLayout) {
  const x11::XkbKeyNames names = serverKeyNames();
  auto window = openWindow("Layout keys");
  ASSERT_TRUE(waitActive(*window, window->id()));
  inject(*window, "Layout keys", keyDown(65));  // typed before the desktop changes its layout
  inject(*window, "Layout keys", keyUp(65));

  const LayoutSwitch german("de");
  // The German layout has Z where the US one has Y, and Y where it has Z.
  ASSERT_EQ(window->keycodeOf(XK_z), names.keycodeOf("AD06"));
  for (const std::uint8_t windowsCode : {89, 90, 186}) {
    inject(*window, "Layout keys", keyDown(windowsCode));
    inject(*window, "Layout keys", keyUp(windowsCode));
  }
  ASSERT_TRUE(window->waitFor([&](const Events& events) {
    return countOf(events, XCB_KEY_RELEASE, names.keycodeOf("AC10")) == 1;
  }));
  // The keys themselves; modifiers held on the desktop would be let go and pressed around them.
  const std::set<xcb_keycode_t> modifiers = {names.keycodeOf("LFSH"), names.keycodeOf("RTSH"),
                                             names.keycodeOf("LCTL"), names.keycodeOf("RCTL"),
                                             names.keycodeOf("LALT"), names.keycodeOf("LWIN")};
  std::vector<xcb_keycode_t> pressed;
  for (const auto& event : window->received()) {
    if (event.type == XCB_KEY_PRESS && !modifiers.contains(event.detail)) {
      pressed.push_back(event.detail);
    }
  }
  EXPECT_EQ(pressed,
            (std::vector<xcb_keycode_t>{names.keycodeOf("AC01"), names.keycodeOf("AD06"),
                                        names.keycodeOf("AB01"), names.keycodeOf("AC10")}));
}

TEST_F(X11InputTest, ClickGoesToTheStreamedWindowWhenRenamedAndCovered) {
  auto streamed = openWindow("Twin");
  auto other = openWindow("Twin");  // the same process, on top of it
  ASSERT_TRUE(waitActive(*other, other->id()));
  streamed->setTitle("Twin — edited");

  inject(*streamed, "Twin", press(MouseButton::left, 0.01, 0.01));
  inject(*streamed, "Twin", release(MouseButton::left, 0.01, 0.01));
  ASSERT_TRUE(waitActive(*streamed, streamed->id()));

  inject(*streamed, "Twin", keyDown(65));
  inject(*streamed, "Twin", keyUp(65));
  const xcb_keycode_t keyA = streamed->keycodeOf(XK_a);
  ASSERT_TRUE(streamed->waitFor(
      [&](const Events& events) { return countOf(events, XCB_KEY_RELEASE, keyA) == 1; }));
  EXPECT_TRUE(other->waitFor([](const Events&) { return true; }));
  EXPECT_EQ(countOf(other->received(), XCB_KEY_PRESS, keyA), 0u);
}

TEST_F(X11InputTest, FocusWindowActivatesTheStreamedWindowOfItsClassAndWarnsWhenItIsGone) {
  auto target = openWindow("Twin B", "OrvalithClassTarget");
  auto sibling = openWindow("Twin A", "OrvalithClassTarget");  // same application, newer
  ASSERT_TRUE(waitActive(*sibling, sibling->id()));

  LogLines log;
  focus_->focusWindow(target->id(), "OrvalithClassTarget");
  EXPECT_TRUE(waitActive(*target, target->id()));
  const xcb_window_t gone = sibling->id();
  sibling.reset();  // its connection closes: the server may take a moment to destroy the window
  for (int attempt = 0;
       attempt < 50 &&
       log.count(LogLevel::warning, "No running app found for: OrvalithClassTarget") == 0;
       ++attempt) {
    focus_->focusWindow(gone, "OrvalithClassTarget");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(log.count(LogLevel::warning, "No running app found for: OrvalithClassTarget"), 1u);
  EXPECT_EQ(target->activeWindow(), target->id());
}

TEST_F(X11InputTest, ResizeChangesTheWindowsGeometryWithinTheScreen) {
  auto window = openWindow("Resizable");
  const InputTarget target{window->id(), {}, getpid(), "Resizable"};
  LogLines log;
  EXPECT_EQ(focus_->resizeWindow(target, 1280, 720), (ClientSize{1280, 720}));
  EXPECT_EQ(log.count(LogLevel::info, "Resized window 'Resizable' to 1280x720"), 1u);
  ASSERT_TRUE(window->waitFor([](const Events& events) {
    const auto* configure = lastOf(events, XCB_CONFIGURE_NOTIFY);
    return configure && configure->width == 1280 && configure->height == 720;
  }));
  EXPECT_EQ(window->frame().width, 1280);
  EXPECT_EQ(window->frame().height, 720);

  // Far too large: the screen (the test window has no frame) is what it gets.
  const auto applied = focus_->resizeWindow(target, 30000, 30000);
  ASSERT_TRUE(applied);
  const auto display = x11::X11Connection::open("");
  ASSERT_TRUE(display);
  EXPECT_LE(applied->width, display->screen()->width_in_pixels);
  EXPECT_LE(applied->height, display->screen()->height_in_pixels);
  ASSERT_TRUE(window->waitFor([&](const Events& events) {
    const auto* configure = lastOf(events, XCB_CONFIGURE_NOTIFY);
    return configure && configure->width == static_cast<int>(applied->width) &&
           configure->height == static_cast<int>(applied->height);
  }));

  const InputTarget gone{0x7FFFFF, {}, 0, "Missing"};
  EXPECT_FALSE(focus_->resizeWindow(gone, 1280, 720));
  EXPECT_EQ(log.count(LogLevel::warning, "Window 'Missing' not found for resize"), 1u);
}

}  // namespace
}  // namespace orvalith
