#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/headless_main.h"
#include "support/logger.h"
#include "ui/gui_main.h"
#include "ui/screenshots.h"

namespace {

constexpr const char* kUsage =
    "Usage: orvalith-host [--headless | --screenshots DIR]\n"
    "\n"
    "Streams desktop windows to a VR headset on the local network.\n"
    "\n"
    "With an X11 display ($DISPLAY) it opens its window and a tray icon; the servers start\n"
    "once the desktop's windows can be captured. Without a display it runs headless.\n"
    "\n"
    "  --headless         run without a user interface (the servers start at once)\n"
    "  --screenshots DIR  write PNG images of the panel, the main window's sections and the\n"
    "                     settings tabs over a sample state into DIR, then exit (needs no\n"
    "                     display; starts no server)\n"
    "  --help             show this help\n"
    "\n"
    "Ports: signaling WebSocket TCP 9876, discovery UDP 9877, video TCP 9944,\n"
    "audio TCP 9945, input TCP 9946. Stop with Quit in the tray panel, Ctrl-C (SIGINT) or\n"
    "SIGTERM.\n";

int usageError(const char* message, const char* argument) {
  std::fprintf(stderr, "orvalith-host: %s '%s'\n\n%s", message, argument, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::optional<std::string> screenshots;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--headless") {
      headless = true;
    } else if (argument == "--screenshots") {
      if (i + 1 >= argc) return usageError("missing directory after", argv[i]);
      screenshots = argv[++i];
    } else {
      return usageError("unknown option", argv[i]);
    }
  }
  if (headless && screenshots) return usageError("cannot combine --headless with", "--screenshots");

  if (screenshots) {
    // Images need no screen: without a display, Qt renders offscreen.
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("QT_QPA_PLATFORM")) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return orvalith::writeScreenshots(argv[0], *screenshots);
  }
  if (headless) return orvalith::runHeadless();

  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    orvalith::logger().info("No display available (DISPLAY is not set); running headless");
    return orvalith::runHeadless();
  }
  return orvalith::runGui(argv[0]);
}
