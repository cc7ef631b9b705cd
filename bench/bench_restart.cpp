// How long a stream takes to follow its window to a new size: from the moment the X server has
// applied the size to the first packet of the restarted stream at the client. The window is
// resized back and forth by its own request (the window manager applies it), as an application
// does. Runs `orvalith-host --headless` on the current DISPLAY (Xvfb + openbox) on its fixed
// loopback ports.
//
// bench_restart HOST_BINARY [RESIZES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_process.h"
#include "packet_client.h"
#include "signaling_reading.h"
#include "ws_test_client.h"
#include "x11_test_window.h"

using namespace orvalith;
using namespace orvalith::testing;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

// The next stream_config of `width` x `height`; none after a few messages or a silent host.
bool readConfigOfSize(WsTestClient& client, std::uint32_t width, std::uint32_t height) {
  for (int i = 0; i < 20; ++i) {
    const auto config = readMessage<StreamConfigMessage>(client, "stream_config");
    if (!config) return false;
    if (config->width == width && config->height == height) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s HOST_BINARY [RESIZES]\n", argv[0]);
    return 2;
  }
  const int resizes = argc > 2 ? std::atoi(argv[2]) : 40;
  TestDisplay display;
  WindowSpec spec;
  spec.title = "Orvalith restart bench";
  spec.wmClass = "OrvRestartBench";
  spec.x = 40;
  spec.y = 40;
  spec.width = 640;
  spec.height = 480;
  TestWindow window(display, spec);
  if (!window.waitViewable()) return 1;

  HostProcess host(argv[1]);
  if (!host.waitForLog("All servers started successfully")) return 1;
  WsTestClient client(9876);
  client.sendText(
      R"({"type":"hello","protocolVersion":1,"clientName":"bench","clientVersion":"1","deviceType":"bench"})");
  if (!readMessage<WelcomeMessage>(client, "welcome")) return 1;
  PacketClient video(9944);
  client.sendText(R"({"type":"stream_start","windowId":)" + std::to_string(window.id()) + "}");
  if (!readConfigOfSize(client, 640, 480) || !video.readPacket()) return 1;

  std::vector<double> milliseconds;
  for (int i = 0; i < resizes; ++i) {
    const int width = i % 2 == 0 ? 800 : 640, height = i % 2 == 0 ? 608 : 480;
    window.resize(width, height);  // returns once the size is applied
    const auto applied = Clock::now();
    window.fill(0, 0, width, height, static_cast<std::uint32_t>(0x102030 * (i + 1)));
    display.sync();
    if (!readConfigOfSize(client, static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height))) {
      std::fprintf(stderr, "no stream_config of %dx%d\n", width, height);
      return 1;
    }
    // The restarted encoder numbers its packets from 0; older ones may still be on their way.
    for (int packets = 0; packets < 200; ++packets) {
      const auto packet = video.readPacket();
      if (!packet) return 1;
      if (packetSequence(*packet) == 0) break;
    }
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - applied).count());
  }
  std::printf(
      "restart (size applied -> first packet of the new size), %d resizes: median %.0f ms, "
      "p99 %.0f ms, max %.0f ms\n",
      resizes, percentile(milliseconds, 0.5), percentile(milliseconds, 0.99),
      percentile(milliseconds, 1.0));
  return host.terminate() == 0 ? 0 : 1;
}
