// orvalith-client view on a desktop of its own (a second X server started here), watching and
// driving a window of the real host on the test desktop, with its sound played into a sink of
// its own on the test sound server; and once on the test desktop itself.
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "recording_window.h"
#include "signaling_reading.h"
#include "test_waiter.h"
#include "tone_player.h"
#include "tone_power.h"
#include "view/viewer_layout.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

extern char** environ;

namespace orvalith {
namespace {

using namespace orvalith::testing;
using namespace std::chrono_literals;

constexpr const char* kTargetTitle = "Orvalith viewer target";
constexpr int kTargetWidth = 400;
constexpr int kTargetHeight = 300;
constexpr double kToneHz = 440;

// A child process with extra environment, its output in a file; killed if still running at the
// end.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment,
        std::filesystem::path output)
      : output_(std::move(output)) {
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy(args);
    std::vector<char*> argv;
    for (auto& arg : argsCopy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A test runner may ignore SIGTERM; the child must hear it (SDL turns it into a quit).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status once it exited within `timeout`; -1 when it was killed by a signal.
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    waitUntil(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          }
          return status_.has_value();
        },
        timeout);
    return status_;
  }
  std::string output() const {
    std::ifstream in(output_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// A second X server, no window manager: the viewer's own desktop.
class ViewerDesktop {
 public:
  ViewerDesktop() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten",
               "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~ViewerDesktop() {
    if (connection_) xcb_disconnect(connection_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& display() const { return display_; }

  // `xdotool ARGUMENTS` on this desktop; its output.
  std::string xdotool(const std::string& arguments) const {
    const std::string command = "DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    ::pclose(pipe);
    return output;
  }

  // The viewer's window by its title (_NET_WM_NAME); 0 until it appears.
  std::uint32_t findWindow(const std::string& title) {
    return findWindow([&](const std::string& text) { return text == title; });
  }
  std::uint32_t findWindow(const std::function<bool(const std::string&)>& matches) {
    if (!connect()) return 0;
    const auto intern = [&](const char* name) {
      auto* reply = xcb_intern_atom_reply(
          connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
      const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
      std::free(reply);
      return atom;
    };
    const xcb_atom_t name = intern("_NET_WM_NAME");
    const xcb_atom_t utf8 = intern("UTF8_STRING");
    auto* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
    if (!tree) return 0;
    std::uint32_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      auto* property = xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, children[i], name, utf8, 0, 1024), nullptr);
      if (!property) continue;
      const std::string text(static_cast<const char*>(xcb_get_property_value(property)),
                             static_cast<std::size_t>(xcb_get_property_value_length(property)));
      if (matches(text)) found = children[i];
      std::free(property);
    }
    std::free(tree);
    return found;
  }

  // The window's client area in root coordinates.
  std::optional<ViewRect> area(std::uint32_t window) {
    if (!connect()) return std::nullopt;
    auto* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!geometry) return std::nullopt;
    const ViewRect size{0, 0, geometry->width, geometry->height};
    std::free(geometry);
    auto* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr);
    if (!origin) return std::nullopt;
    ViewRect area{origin->dst_x, origin->dst_y, size.width, size.height};
    std::free(origin);
    return area;
  }

  // Luma (0-255) of the root's pixel at (x, y).
  int luma(int x, int y) {
    if (!connect()) return -1;
    auto* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr);
    if (!image) return -1;
    const std::uint8_t* bgrx = xcb_get_image_data(image);
    const int value = (bgrx[2] * 299 + bgrx[1] * 587 + bgrx[0] * 114) / 1000;
    std::free(image);
    return value;
  }

 private:
  bool connect() {
    if (connection_) return true;
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return false;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    return true;
  }

  pid_t pid_ = -1;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// A second of what plays into `sink`, mono.
std::vector<float> recordSink(const std::string& sink) {
  const std::string command =
      "timeout 3 parec -d " + sink + ".monitor --raw --format=float32le --channels=1 --rate=48000";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<float> samples(48000);
  if (!pipe) return {};
  const std::size_t read = std::fread(samples.data(), sizeof(float), samples.size(), pipe);
  ::pclose(pipe);
  samples.resize(read);
  return samples;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(viewerDesktop.display().empty()) << "Xvfb for the viewer did not start";
    // The viewer's sound goes to a sink of its own, or the host would capture it again.
    FILE* load = ::popen(("pactl load-module module-null-sink sink_name=" + sink).c_str(), "r");
    ASSERT_NE(load, nullptr);
    std::fscanf(load, "%d", &sinkModule);
    ::pclose(load);

    target = std::make_unique<RecordingWindow>(RecordingWindowSpec{
        kTargetTitle, "OrvalithViewerTest", 60, 80, kTargetWidth, kTargetHeight});
    ASSERT_TRUE(target->waitManaged());
    // Left half black, right half white, drawn from the test's own connection.
    const xcb_gcontext_t gc = xcb_generate_id(display.get());
    xcb_create_gc(display.get(), gc, target->id(), 0, nullptr);
    for (const auto& [x, color] :
         {std::pair{0, 0x000000u}, std::pair{kTargetWidth / 2, 0xFFFFFFu}}) {
      xcb_change_gc(display.get(), gc, XCB_GC_FOREGROUND, &color);
      const xcb_rectangle_t half{static_cast<std::int16_t>(x), 0, kTargetWidth / 2, kTargetHeight};
      xcb_poly_fill_rectangle(display.get(), target->id(), gc, 1, &half);
    }
    display.sync();

    host = std::make_unique<HostProcess>(ORVALITH_HOST_BINARY);
    ASSERT_TRUE(host->waitForLog("All servers started successfully"));
  }

  void TearDown() override {
    viewer.reset();
    if (host) {
      EXPECT_EQ(host->terminate(), 0);
    }
    if (HasFailure() && host) std::cerr << "Host log:\n" << host->log();
    if (sinkModule >= 0) {
      std::system(("pactl unload-module " + std::to_string(sinkModule)).c_str());
    }
  }

  // `view` on the viewer's desktop, with `options` after the host; waits for its window, titled
  // `title` (or ending in it, for `titleEnd`).
  void startViewer(std::vector<std::string> options = {"--title", kTargetTitle},
                   const std::string& title = std::string("Orvalith Viewer — ") + kTargetTitle,
                   bool titleEnd = false) {
    std::vector<std::string> args{ORVALITH_CLIENT_BINARY, "view", "--host", "127.0.0.1"};
    args.insert(args.end(), options.begin(), options.end());
    viewer = std::make_unique<Child>(
        args,
        std::vector<std::string>{"DISPLAY=" + viewerDesktop.display(), "PULSE_SINK=" + sink,
                                 // SDL's dynamically loaded modules keep memory to the end.
                                 "ASAN_OPTIONS=detect_leaks=0"},
        std::filesystem::temp_directory_path() /
            ("orvalith-viewer-" + std::to_string(::getpid()) + ".log"));
    ASSERT_TRUE(viewer->started());
    const auto matches = [&](const std::string& text) {
      return titleEnd ? text.ends_with(title) : text == title;
    };
    ASSERT_TRUE(
        waitUntil([&] { return (viewerWindow = viewerDesktop.findWindow(matches)) != 0; }, 15s))
        << viewer->output();
  }

  // Where the target's pixel (x, y) shows on the viewer's desktop.
  std::pair<int, int> onViewer(int x, int y) {
    const auto area = viewerDesktop.area(viewerWindow).value_or(ViewRect{});
    const ViewRect picture = pictureRect(area.width, area.height, kTargetWidth, kTargetHeight);
    return {area.x + picture.x + (2 * x + 1) * picture.width / (2 * kTargetWidth),
            area.y + picture.y + (2 * y + 1) * picture.height / (2 * kTargetHeight)};
  }

  TestDisplay display;
  ViewerDesktop viewerDesktop;
  const std::string sink = "orvalith_viewer_" + std::to_string(::getpid());
  int sinkModule = -1;
  std::unique_ptr<RecordingWindow> target;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<Child> viewer;
  std::uint32_t viewerWindow = 0;
};

TEST_F(ViewerTest, ShowsTheWindowPlaysItsSoundAndSendsInputBack) {
  TonePlayer tone(kToneHz, 60);  // stopped with the test
  ASSERT_NO_FATAL_FAILURE(startViewer());

  // The picture: dark on the left, bright on the right, in the viewer (which takes the streamed
  // window's size once the first picture is in).
  const auto lumaAt = [&](int x, int y) {
    const auto [rootX, rootY] = onViewer(x, y);
    return viewerDesktop.luma(rootX, rootY);
  };
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto area = viewerDesktop.area(viewerWindow).value_or(ViewRect{});
        return area.width == kTargetWidth && area.height == kTargetHeight &&
               lumaAt(kTargetWidth / 4, kTargetHeight / 2) < 60 &&
               lumaAt(kTargetWidth * 3 / 4, kTargetHeight / 2) > 200;
      },
      10s))
      << "dark " << lumaAt(kTargetWidth / 4, kTargetHeight / 2) << ", bright "
      << lumaAt(kTargetWidth * 3 / 4, kTargetHeight / 2) << "\n"
      << viewer->output();

  // The sound: the desktop's tone comes out of the viewer's sink.
  const auto samples = recordSink(sink);
  ASSERT_GT(samples.size(), 24000u);
  EXPECT_GT(tonePower(samples, kToneHz), 20 * tonePower(samples, 1000)) << viewer->output();

  // A click and a key over the picture land at the same place in the target.
  const auto [clickX, clickY] = onViewer(100, 60);
  viewerDesktop.xdotool("mousemove " + std::to_string(clickX) + " " + std::to_string(clickY) +
                        " sleep 0.2 click 1 sleep 0.2 key y");
  ASSERT_TRUE(target->waitFor([](const auto& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const ReceivedEvent& e) { return e.type == XCB_BUTTON_PRESS; }) &&
           std::any_of(events.begin(), events.end(),
                       [](const ReceivedEvent& e) { return e.type == XCB_KEY_PRESS; });
  })) << viewer->output();
  for (const ReceivedEvent& event : target->received()) {
    if (event.type == XCB_BUTTON_PRESS) {
      EXPECT_EQ(event.detail, 1);
      EXPECT_NEAR(event.x, 100, 3);
      EXPECT_NEAR(event.y, 60, 3);
    }
    if (event.type == XCB_KEY_PRESS) {
      EXPECT_EQ(event.detail, target->keycodeOf(XK_y));
    }
  }

  // Closed by the user (SDL hears SIGTERM as a quit): status 0 and the latency report.
  viewer->signal(SIGTERM);
  EXPECT_EQ(viewer->waitExit(10s), 0) << viewer->output();
  EXPECT_NE(viewer->output().find("pictures shown"), std::string::npos) << viewer->output();
}

TEST_F(ViewerTest, ThePickedWindowFollowsTheViewersSize) {
  // The picker lists the windows in the host's order: find the target's row.
  std::size_t row = 0;
  {
    WsTestClient lister(9876);
    lister.sendText(R"({"type":"hello","protocolVersion":1,"clientName":"t","clientVersion":"1",)"
                    R"("deviceType":"test"})");
    lister.sendText(R"({"type":"window_list_request"})");
    const auto list = readMessage<WindowListMessage>(lister, "window_list");
    ASSERT_TRUE(list);
    const auto found = std::find_if(list->windows.begin(), list->windows.end(),
                                    [&](const WindowInfo& w) { return w.id == target->id(); });
    ASSERT_NE(found, list->windows.end());
    row = static_cast<std::size_t>(found - list->windows.begin());
  }
  ASSERT_NO_FATAL_FAILURE(startViewer({"--follow-size"}, ": pick a window", true));
  const auto area = viewerDesktop.area(viewerWindow).value_or(ViewRect{});
  // Rows are 44 pixels high below a 12-pixel margin.
  viewerDesktop.xdotool("mousemove " + std::to_string(area.x + 100) + " " +
                        std::to_string(area.y + 12 + 44 * static_cast<int>(row) + 20) +
                        " sleep 0.2 click 1");
  ASSERT_TRUE(waitUntil(
      [&] {
        return viewerDesktop.findWindow(std::string("Orvalith Viewer — ") + kTargetTitle) != 0;
      },
      10s))
      << viewer->output();

  viewerDesktop.xdotool("windowsize " + std::to_string(viewerWindow) + " 640 360");
  EXPECT_TRUE(target->waitFor(
      [](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const ReceivedEvent& e) {
          return e.type == XCB_CONFIGURE_NOTIFY && e.width == 640 && e.height == 360;
        });
      },
      5s))
      << viewer->output();
}

TEST_F(ViewerTest, AViewerOnTheHostsOwnDesktopSaysItForwardsNoInputUnlessTold) {
  // On the test desktop itself, its window among those the host lists: driving the stream would
  // move the pointer out of the viewer.
  const std::string note = "input is not forwarded (it would move your own pointer)";
  for (const bool forced : {false, true}) {
    std::vector<std::string> args{
        ORVALITH_CLIENT_BINARY, "view",      "--host", "127.0.0.1", "--title",
        kTargetTitle,           "--no-audio"};
    if (forced) args.emplace_back("--input");
    const std::size_t started = host->countLog("Capture started");
    Child own(args, {"ASAN_OPTIONS=detect_leaks=0"},
              std::filesystem::temp_directory_path() /
                  ("orvalith-own-viewer-" + std::to_string(::getpid()) + ".log"));
    ASSERT_TRUE(own.started());
    // The decision comes before the stream starts.
    ASSERT_TRUE(host->waitForLog("Capture started", started + 1, 15s)) << own.output();
    EXPECT_EQ(own.output().find(note) != std::string::npos, !forced) << own.output();
    own.signal(SIGTERM);
    EXPECT_EQ(own.waitExit(10s), 0) << own.output();
    EXPECT_NE(own.output().find("viewing window"), std::string::npos) << own.output();
  }
}

TEST_F(ViewerTest, AHostThatGoesAwayEndsTheViewerWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(startViewer());
  EXPECT_EQ(host->terminate(), 0);
  host.reset();
  EXPECT_EQ(viewer->waitExit(15s), 1) << viewer->output();
  EXPECT_NE(viewer->output().find("error: "), std::string::npos) << viewer->output();
}

}  // namespace
}  // namespace orvalith
