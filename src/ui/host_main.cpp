/*
 * Parses the command line and picks one of five modes: help, a device command, screenshots,
 * headless, or the GUI. Options are read left to right, combinations are checked afterwards, and
 * then exactly one mode runs and its status becomes the exit code. Without a display, the GUI
 * falls back to headless.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/device_commands.h"
#include "app/headless_main.h"
#include "support/logger.h"
#include "ui/gui_main.h"
#include "ui/screenshots.h"

namespace {

constexpr const char* kUsage =
    "Usage: orvalith-host [--headless | --share | --screenshots DIR]\n"
    "       orvalith-host --approve ADDRESS | --deny ADDRESS | --forget ADDRESS | --devices\n"
    "\n"
    "Streams desktop windows to a VR headset on the local network.\n"
    "\n"
    "With an X11 display ($DISPLAY) it opens its window and a tray icon; the servers start\n"
    "once the desktop's windows can be captured. Without a display it runs headless.\n"
    "\n"
    "  --headless         run without a user interface (the servers start at once)\n"
    "  --share            run headless and open the desktop's window picker: on desktops\n"
    "                     where the host streams only the windows shared with it\n"
    "  --screenshots DIR  write PNG images of the panel, the main window's sections and the\n"
    "                     settings tabs over a sample state into DIR, then exit (needs no\n"
    "                     display; starts no server)\n"
    "  --approve ADDRESS  trust the device at ADDRESS that asked to stream\n"
    "  --deny ADDRESS     refuse it until the host restarts\n"
    "  --forget ADDRESS   trust the devices at ADDRESS no more (they are disconnected)\n"
    "  --devices          list the trusted devices and those waiting for approval\n"
    "                     (a running host applies these changes within a second)\n"
    "  --help             show this help\n"
    "\n"
    "A device on the network streams only once it is approved (in the tray panel, or with\n"
    "--approve); this computer's own clients always may.\n"
    "\n"
    "Ports: signaling WebSocket TCP 9876, discovery UDP 9877, video TCP 9944,\n"
    "audio TCP 9945, input TCP 9946. Stop with Quit in the tray panel, Ctrl-C (SIGINT) or\n"
    "SIGTERM.\n";

// Prints the message, the offending argument and the full usage to stderr, and returns exit status
// 2.
int usageError(const char* message, const char* argument) {
  std::fprintf(stderr, "orvalith-host: %s '%s'\n\n%s", message, argument, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  bool shareWindow = false;
  std::optional<std::string> screenshots;
  std::optional<orvalith::DeviceCommand> deviceCommand;
  std::string deviceAddress;
  // Maps a device option to its command; anything else yields nullopt and falls through to the
  // other checks.
  const auto command = [&](std::string_view option) -> std::optional<orvalith::DeviceCommand> {
    using orvalith::DeviceCommand;
    if (option == "--approve") return DeviceCommand::approve;
    if (option == "--deny") return DeviceCommand::deny;
    if (option == "--forget") return DeviceCommand::forget;
    if (option == "--devices") return DeviceCommand::list;
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Help exits with status 0 as soon as it is reached, but an earlier bad argument has already
    // failed with status 2.
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--headless") {
      headless = true;
    } else if (argument == "--share") {
      headless = true;
      shareWindow = true;
    } else if (const auto found = command(argument)) {
      // A second device command is rejected, whether or not it is the same command as the first.
      if (deviceCommand) return usageError("only one device command at a time:", argv[i]);
      deviceCommand = found;
      // Only --devices takes no address; the other three consume the next argument, whatever it
      // is.
      if (*found != orvalith::DeviceCommand::list) {
        if (i + 1 >= argc) return usageError("missing address after", argv[i]);
        deviceAddress = argv[++i];
      }
    } else if (argument == "--screenshots") {
      if (i + 1 >= argc) return usageError("missing directory after", argv[i]);
      screenshots = argv[++i];
    } else {
      return usageError("unknown option", argv[i]);
    }
  }
  if (headless && screenshots) return usageError("cannot combine --headless with", "--screenshots");
  if (deviceCommand) {
    // Device commands work on the stored settings and exit without starting any server.
    if (headless || screenshots)
      return usageError("a device command stands alone, not with", "--headless/--screenshots");
    orvalith::OrvalithSettings settings;
    return orvalith::runDeviceCommand(*deviceCommand, deviceAddress, settings, std::cout,
                                      std::cerr);
  }

  if (screenshots) {
    // Images need no screen: without a display, Qt renders offscreen.
    const char* display = std::getenv("DISPLAY");
    // Offscreen is chosen only when DISPLAY is unset or empty and no Qt platform is already set,
    // and only before Qt starts.
    if ((!display || !*display) && !std::getenv("QT_QPA_PLATFORM")) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return orvalith::writeScreenshots(argv[0], *screenshots);
  }
  if (headless) return orvalith::runHeadless(shareWindow);

  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY runs headless without the window picker.
  if (!display || !*display) {
    orvalith::logger().info("No display available (DISPLAY is not set); running headless");
    return orvalith::runHeadless();
  }
  return orvalith::runGui(argv[0]);
}
