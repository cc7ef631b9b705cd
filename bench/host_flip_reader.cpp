// Reads the host's stream the way flip_reader reads ffmpeg's: one thread takes each video packet
// from the socket as it arrives and decodes it at once with libavcodec (one thread, low delay),
// appending "<unix time ns> dark|bright" to the log each time the decoded centre pixel flips,
// with the same thresholds. The signaling session (hello, window list, stream start) runs beside
// it on the client library's own thread. Ends after --seconds.
//
// Besides the flips it reports the time from each frame's capture to its arrival here, and what
// decoding took, for the key frames with the frames right behind them apart from the rest: those
// are the frames that bring a key frame's cost.
//
// With --packets FILE it also appends "<unix time ns> <bytes> <capture to arrival ms> <key 0|1>"
// for every video packet, for figures over stretches of the run (bench/link.sh).
//
// host_flip_reader --title TEXT --seconds N [--host ADDRESS] [--packets FILE] LOG
//   (host on 127.0.0.1 unless --host names another, default ports)
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "codec/h264_decoder.h"
#include "session/client_session.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

// The window's id once the host lists it (it may take a moment to appear); 0 if it never does.
std::uint32_t findWindow(orvalith::ClientSession& session, const std::string& title) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    for (const auto& window : session.requestWindowList()) {
      if (window.title == title) return window.id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

// Reads exactly `size` bytes. False when nothing at all came within the socket's receive
// timeout (the caller looks at the clock and tries again); throws when the connection ends.
// Plain recv: Asio's blocking reads would wait past SO_RCVTIMEO.
bool readExactly(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (done == 0) return false;  // between packets: nothing lost
    } else {
      throw std::runtime_error("the video connection ended");
    }
  }
  return true;
}

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title, logPath, packetsPath, host = "127.0.0.1";
  double seconds = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
    } else if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (arg == "--packets" && i + 1 < argc) {
      packetsPath = argv[++i];
    } else {
      logPath = arg;
    }
  }
  if (title.empty() || logPath.empty()) {
    std::fprintf(stderr,
                 "usage: host_flip_reader --title TEXT --seconds N [--host ADDRESS] "
                 "[--packets FILE] LOG\n");
    return 2;
  }
  try {
    orvalith::ClientSession session(host, 9876, std::chrono::seconds(5));
    session.hello(std::cerr);
    const std::uint32_t windowId = findWindow(session, title);
    if (windowId == 0) throw std::runtime_error("the host does not list the window");

    // Connected before the start, so that the stream's first key frame is not missed.
    asio::io_context io;
    asio::ip::tcp::socket video(io);
    video.connect({asio::ip::make_address(host), 9944});
    video.set_option(asio::ip::tcp::no_delay(true));
    const timeval timeout{1, 0};  // wakes the loop to look at the clock when nothing comes
    setsockopt(video.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    session.startStream(windowId);

    std::ofstream log(logPath, std::ios::app);
    std::ofstream packets;
    if (!packetsPath.empty()) packets.open(packetsPath, std::ios::app);
    orvalith::H264Decoder decoder;
    int state = -1, flips = 0;
    std::uint64_t pictures = 0;
    std::vector<std::uint8_t> packet;
    // ms from capture to arrival, and of decoding: [0] a key frame and the frames behind it,
    // [1] the others.
    constexpr int kNearKeyFrame = 12;
    std::vector<double> arrivals[2], decodes[2];
    int sinceKeyFrame = kNearKeyFrame;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      std::uint8_t prefix[4];
      if (!readExactly(video.native_handle(), prefix, sizeof prefix)) continue;
      packet.resize(littleEndian32(prefix));
      while (!readExactly(video.native_handle(), packet.data(), packet.size())) {
      }
      // Packet header and video header, 8 bytes each, then the access unit.
      if (packet.size() <= 16) continue;
      // The timestamp is the capture's steady clock in 90 kHz ticks: on this machine it tells how
      // long the frame took from the capture to here.
      const auto ticks = static_cast<std::uint32_t>(static_cast<std::uint64_t>(
          std::chrono::duration<double>(Clock::now().time_since_epoch()).count() * 90000.0));
      sinceKeyFrame = packet[12] == 1 ? 0 : sinceKeyFrame + 1;
      const int group = sinceKeyFrame < kNearKeyFrame ? 0 : 1;
      arrivals[group].push_back(static_cast<double>(ticks - littleEndian32(&packet[8])) / 90.0);
      if (packets.is_open()) {
        // No flush per line: the stream writes in large pieces, which the loop hardly notices.
        packets << std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()
                << ' ' << packet.size() + 4 << ' ' << arrivals[group].back() << ' '
                << (packet[12] == 1 ? 1 : 0) << '\n';
      }
      const auto decodeStart = Clock::now();
      const bool decoded = decoder.decode({packet.data() + 16, packet.size() - 16});
      decodes[group].push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count());
      if (!decoded) continue;
      ++pictures;
      const int luma = decoder.centreLuma();
      const int next = luma < 64 ? 0 : luma > 192 ? 1 : state;
      if (next == state || next < 0) continue;
      const bool first = state < 0;
      state = next;
      if (first) continue;
      ++flips;
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      log << now.count() << (state == 1 ? " bright\n" : " dark\n") << std::flush;
    }
    const auto at = [](std::vector<double> values, double q) {
      if (values.empty()) return 0.0;
      std::sort(values.begin(), values.end());
      return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    std::vector<double> all = arrivals[0];
    all.insert(all.end(), arrivals[1].begin(), arrivals[1].end());
    std::fprintf(stderr,
                 "host_flip_reader: %llu pictures, %d centre flips; capture to arrival median "
                 "%.1f ms, p90 %.1f ms, p99 %.1f ms\n",
                 static_cast<unsigned long long>(pictures), flips, at(all, 0.5), at(all, 0.9),
                 at(all, 0.99));
    const char* names[2] = {"key frames and the 11 frames behind each", "other frames"};
    for (int group = 0; group < 2; ++group) {
      std::fprintf(stderr,
                   "  %s: %zu, capture to arrival median %.1f ms, p90 %.1f ms, p99 %.1f ms; "
                   "decoding median %.1f ms, p90 %.1f ms\n",
                   names[group], arrivals[group].size(), at(arrivals[group], 0.5),
                   at(arrivals[group], 0.9), at(arrivals[group], 0.99), at(decodes[group], 0.5),
                   at(decodes[group], 0.9));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "host_flip_reader: %s\n", error.what());
    return 1;
  }
  return 0;
}
