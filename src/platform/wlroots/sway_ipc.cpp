/*
 * Speaks sway's i3-ipc protocol over a Unix stream socket. `send` frames a message as the magic
 * text, then the length and type in native byte order, then the payload. `receive` reads the fixed
 * header, checks it and reads the payload. `request` pairs one send with receives until the
 * matching reply and parses it as JSON; `runCommand` and `subscribe` judge that reply, and
 * `readEvent` reads whatever comes next. Send and receive timeouts set in `connect` turn a silent
 * sway into a SwayIpcError. `socketPath` finds the socket before any connection exists.
 */
#include "platform/wlroots/sway_ipc.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/utf8.h"

namespace orvalith::wlr {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
// The header is 14 bytes: the six magic bytes, then the payload length and the message type as
// 32-bit words.
constexpr std::size_t kHeaderSize = kMagic.size() + 8;
// A tree of hundreds of windows is a few MiB; anything larger is not sway talking.
constexpr std::uint32_t kMaxPayload = 64u << 20;
// A message whose type has this top bit set is an event, not the answer to a request.
constexpr std::uint32_t kEventBit = 0x80000000u;
// A sway that stopped answering must not hold a capture or input thread for good.
constexpr timeval kTimeout{5, 0};

// sway passes window titles through as the applications set them, and JSON must be UTF-8.
nlohmann::json parse(const std::string& payload) {
  // The `false` argument makes a malformed payload come back as a discarded value instead of
  // throwing; every caller checks is_discarded.
  return nlohmann::json::parse(withReplacementCharacters(payload), nullptr, false);
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// EPIPE error instead of SIGPIPE, and an expired SO_SNDTIMEO is thrown like any other failure.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    // An interrupted call wrote nothing and is simply tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw SwayIpcError(fmt::format("sway IPC write: {}", std::strerror(errno)));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Loops until exactly `size` bytes have arrived. A zero from recv means sway closed its end, even
// in the middle of a message. EAGAIN means the SO_RCVTIMEO set in `connect` ran out.
void readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) throw SwayIpcError("sway closed its IPC socket");
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      throw SwayIpcError("sway did not answer within 5 s");
    }
    if (got < 0) throw SwayIpcError(fmt::format("sway IPC read: {}", std::strerror(errno)));
    data += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string SwayIpc::socketPath() {
  if (const char* path = std::getenv("SWAYSOCK"); path && *path) return path;
  // A program started outside sway's session (a service, a launcher that clears the environment)
  // finds the socket where sway puts it: $XDG_RUNTIME_DIR/sway-ipc.UID.PID.sock of a live sway.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  // The user id keeps other users' sockets out: for uid 1000 the names must start with
  // "sway-ipc.1000.".
  const std::string prefix = fmt::format("sway-ipc.{}.", getuid());
  std::error_code error;
  // Passing `error` keeps an unreadable runtime directory from throwing; the loop then finds
  // nothing and the path stays empty.
  for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 matches only at the start, so this is a prefix test.
    if (name.rfind(prefix, 0) != 0 || !name.ends_with(".sock")) continue;
    // A sway that died leaves its socket behind: only one that answers counts.
    std::string refused;
    // Each probe connection is dropped at once, closing its socket. The first socket that accepts
    // wins, in whatever order the directory lists its entries.
    if (connect(entry.path().string(), refused)) return entry.path().string();
  }
  return "";
}

std::unique_ptr<SwayIpc> SwayIpc::connect(const std::string& path, std::string& error) {
  sockaddr_un address{};
  if (path.empty()) {
    error =
        "no sway IPC socket: SWAYSOCK is not set and no running sway of this user has one in "
        "XDG_RUNTIME_DIR";
    return nullptr;
  }
  // `address` is zeroed, so a path shorter than sun_path keeps a terminating zero after the
  // memcpy; a path of sun_path's full length would leave none.
  if (path.size() >= sizeof address.sun_path) {
    error = fmt::format("sway socket path too long: {}", path);
    return nullptr;
  }
  // SOCK_CLOEXEC keeps the socket out of processes this program starts.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // The timeouts bind every later send and recv on this socket; a failure to set them is ignored.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kTimeout, sizeof kTimeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kTimeout, sizeof kTimeout);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = fmt::format("cannot connect to sway at {}: {}", path, std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<SwayIpc>(new SwayIpc(fd));
}

SwayIpc::~SwayIpc() { ::close(fd_); }

void SwayIpc::send(std::uint32_t type, std::string_view payload) {
  std::string message(kMagic);
  // A payload over 4 GiB would have its length cut to 32 bits.
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);  // native byte order, as sway reads
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  writeAll(fd_, message.data(), message.size());
}

std::pair<std::uint32_t, std::string> SwayIpc::receive() {
  char header[kHeaderSize];
  readAll(fd_, header, sizeof header);
  if (std::string_view(header, kMagic.size()) != kMagic) {
    throw SwayIpcError("sway IPC: a reply without the i3-ipc header");
  }
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::memcpy(&length, header + kMagic.size(), 4);
  std::memcpy(&type, header + kMagic.size() + 4, 4);
  // The length is checked before the string is allocated, so a corrupt header cannot make it
  // allocate gigabytes.
  if (length > kMaxPayload) throw SwayIpcError("sway IPC: an oversized reply");
  std::string payload(length, '\0');
  readAll(fd_, payload.data(), length);
  return {type, std::move(payload)};
}

nlohmann::json SwayIpc::request(MessageType type, std::string_view payload) {
  const auto number = static_cast<std::uint32_t>(type);
  send(number, payload);
  for (;;) {
    auto [replyType, body] = receive();
    // Events of an earlier subscription can sit in the stream ahead of the reply; they are read
    // and dropped.
    if (replyType & kEventBit) continue;
    if (replyType != number) throw SwayIpcError("sway IPC: a reply to another request");
    nlohmann::json reply = parse(body);
    if (reply.is_discarded()) throw SwayIpcError("sway IPC: a reply that is not JSON");
    return reply;
  }
}

// An empty or non-array reply counts as failure. Otherwise the first result without a boolean true
// `success` decides: its `error` string, or "failed" when it has none.
std::optional<std::string> SwayIpc::runCommand(std::string_view command) {
  const nlohmann::json reply = request(MessageType::runCommand, command);
  if (!reply.is_array() || reply.empty()) return "sway gave no answer";
  for (const auto& result : reply) {
    const auto success = result.find("success");
    if (success != result.end() && success->is_boolean() && success->get<bool>()) continue;
    const auto error = result.find("error");
    return error != result.end() && error->is_string() ? error->get<std::string>() : "failed";
  }
  return std::nullopt;
}

bool SwayIpc::subscribe(std::string_view eventsJson) {
  const nlohmann::json reply = request(MessageType::subscribe, eventsJson);
  const auto success = reply.find("success");
  // A missing, non-boolean or false `success` all read as failure.
  return success != reply.end() && success->is_boolean() && success->get<bool>();
}

// Takes the next message of any type, event or reply, and drops its type.
nlohmann::json SwayIpc::readEvent() {
  nlohmann::json event = parse(receive().second);
  if (event.is_discarded()) throw SwayIpcError("sway IPC: an event that is not JSON");
  return event;
}

}  // namespace orvalith::wlr
