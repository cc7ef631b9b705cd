// Video packets through the video server to a client reading on loopback.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <condition_variable>
#include <thread>

#include "transport/packet_formats.h"
#include "transport/video_server.h"

namespace orvalith {
namespace {

namespace asio = boost::asio;

// Measures how fast the video server delivers packets to one client over loopback, and how much
// CPU the whole process spends per packet. The server is created with port 0 and its actual port
// is read back, and a raw socket connects to it. The main thread waits for the server's connect
// callback, then starts a reader thread that parses length-prefixed records while the benchmark
// loop sends. Both threads share one mutex, condition variable and the sent and received counts,
// which limit packets in flight and let the end wait for every packet to be read. CPU time is the
// process's user plus system time from getrusage, so it covers both server and reader.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void VideoServerThroughput(benchmark::State& state) {
  const auto packetBytes = static_cast<std::size_t>(state.range(0));
  EventLoopGroup group;
  auto server = std::make_shared<VideoServer>(group, 0, [](const auto&) { return true; });
  std::mutex mutex;
  std::condition_variable progressed;
  bool clientConnected = false;
  server->onClientConnected = [&] {
    std::lock_guard lock(mutex);
    clientConnected = true;
    progressed.notify_all();
  };
  if (server->start()) {
    state.SkipWithError("video server did not start");
    return;
  }

  std::uint64_t received = 0;
  asio::io_context clientContext;
  asio::ip::tcp::socket socket(clientContext);
  socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
  {
    // Packets sent before the server has taken the connection would be dropped.
    std::unique_lock lock(mutex);
    progressed.wait(lock, [&] { return clientConnected; });
  }
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(packetBytes + 64);
    boost::system::error_code error;
    while (true) {
      std::array<std::uint8_t, 4> prefix{};
      asio::read(socket, asio::buffer(prefix), error);
      if (error) break;
      // Little-endian length prefix: bytes 0x10 0x27 0x00 0x00 give 10000.
      const std::uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | prefix[3] << 24;
      asio::read(socket, asio::buffer(buffer.data(), length), error);
      if (error) break;
      std::lock_guard lock(mutex);
      ++received;
      progressed.notify_all();
    }
  });

  // The payload is 20 bytes shorter than the packet size argument, so the 100000 case sends 99980
  // bytes of 0x42.
  const std::vector<std::uint8_t> frame(packetBytes - 20, 0x42);
  // A window of packets in flight keeps the server below its drop bound, as a steady stream would.
  constexpr std::uint64_t kWindow = 16;
  std::uint64_t sent = 0;
  std::uint16_t sequence = 0;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    {
      std::unique_lock lock(mutex);
      progressed.wait(lock, [&] { return sent - received < kWindow; });
    }
    // Sequence numbers 0, 144, 288 and so on are sent as key frames.
    const bool keyFrame = sequence % 144 == 0;
    server->sendVideoFrame(buildVideoPacket(1, sequence++, 0, keyFrame, frame));
    ++sent;
  }
  {
    std::unique_lock lock(mutex);
    // Draining before reading the CPU time makes the cost per packet cover only delivered packets.
    progressed.wait(lock, [&] { return received == sent; });
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
  state.SetBytesProcessed(static_cast<std::int64_t>(sent * packetBytes));
  state.counters["host_and_client_cpu_us_per_packet"] = cpu / static_cast<double>(sent) * 1e6;

  // Shutting the socket down makes the reader's blocking read fail so its loop ends; without it,
  // the join would wait forever.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both);
  server->stop();
  reader.join();
  group.shutdownGracefully();
}
// Real time is used because the sending and reading happen on threads other than the benchmark
// thread.
BENCHMARK(VideoServerThroughput)->Arg(100 * 1000)->Arg(10 * 1000)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace orvalith

BENCHMARK_MAIN();
