/*
 * Parses the command line and starts the headless host. --help or -h prints the usage and exits 0.
 * Any other option except --headless exits 2 with the usage on stderr. Otherwise runHeadless runs.
 */
#include <cstdio>
#include <string_view>

#include "app/headless_main.h"

namespace {

constexpr const char* kUsage =
    "Usage: orvalith-host [--headless]\n"
    "\n"
    "Streams desktop windows to a VR headset on the local network.\n"
    "\n"
    "  --headless   run without a user interface (the servers start at once)\n"
    "  --help       show this help\n"
    "\n"
    "Ports: signaling WebSocket TCP 9876, discovery UDP 9877, video TCP 9944,\n"
    "audio TCP 9945, input TCP 9946. Stop with Ctrl-C (SIGINT) or SIGTERM.\n";

}  // namespace

int main(int argc, char** argv) {
  // Arguments are checked in order, so `--bogus --help` exits 2 before the help is reached.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument != "--headless") {
      std::fprintf(stderr, "orvalith-host: unknown option '%s'\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  // The desktop user interface is not built yet: every run is headless.
  return orvalith::runHeadless();
}
