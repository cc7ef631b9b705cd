/*
 * Runs a pulseaudio process of its own in a fresh scratch directory under /tmp, with its runtime,
 * state and home paths pointed there and its stdout and stderr logged to a file there. The
 * constructor makes the directory and calls start, which spawns the process and waits until its
 * native socket accepts a connection. kill sends SIGKILL and reaps the child; restart and the
 * destructor both go through it. The directory outlives restarts and is removed only on
 * destruction, or at once when the first start throws.
 */
#include "private_sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "test_waiter.h"

extern char** environ;

namespace orvalith::testing {
namespace {

// A probe connection, closed at once: true only while something listens on the path.
bool acceptsConnections(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zero-initialised and at most size-1 bytes are copied, so sun_path stays
  // terminated; a longer path is cut short.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

PrivateSoundServer::PrivateSoundServer(bool withSink) : withSink_(withSink) {
  char scratch[] = "/tmp/orvalith-pulse-test.XXXXXX";
  if (!::mkdtemp(scratch)) throw std::runtime_error("mkdtemp failed");
  directory_ = scratch;
  address_ = "unix:" + directory_ + "/native";
  try {
    start();
  } catch (...) {
    // A throwing constructor never reaches the destructor, so the scratch directory is removed
    // here before rethrowing.
    std::filesystem::remove_all(directory_);
    throw;
  }
}

void PrivateSoundServer::restart() {
  kill();
  start();
}

void PrivateSoundServer::start() {
  std::vector<std::string> arguments = {"pulseaudio",
                                        "-n",
                                        "--daemonize=no",
                                        "--exit-idle-time=-1",
                                        "--disallow-exit",
                                        "--use-pid-file=no",
                                        "-L",
                                        "module-native-protocol-unix"};
  if (withSink_) {
    arguments.insert(arguments.end(), {"-L", "module-null-sink sink_name=private_null rate=48000"});
  }
  std::vector<std::string> environment = {"PULSE_RUNTIME_PATH=" + directory_,
                                          "PULSE_STATE_PATH=" + directory_, "HOME=" + directory_};
  // Inherits the parent's environment except PULSE_* and HOME, so the child cannot pick up the
  // shared test server's PULSE_SERVER or state, and the three entries above are the only ones of
  // those names.
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry(*variable);
    if (!entry.starts_with("PULSE_") && !entry.starts_with("HOME="))
      environment.emplace_back(entry);
  }
  // The pointers point into the strings' own buffers, so arguments and environment must stay alive
  // and unchanged until posix_spawnp returns.
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = directory_ + "/pulseaudio.log";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT, 0600);
  // Opens the log as the child's stdout, then duplicates it onto stderr, so both streams land in
  // the same file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned =
      ::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // Resets pid_ so that a later kill() sees no process to signal.
    pid_ = -1;
    throw std::runtime_error("cannot start pulseaudio");
  }

  // The server is usable once its socket accepts.
  const std::string socketPath = directory_ + "/native";
  // If the socket does not accept within 10 s, the half-started child is killed and reaped before
  // the throw, so no process is left behind.
  if (eventually([&] { return acceptsConnections(socketPath); }, std::chrono::seconds(10))) return;
  kill();
  throw std::runtime_error("pulseaudio did not come up");
}

PrivateSoundServer::~PrivateSoundServer() {
  kill();
  std::error_code ignored;
  // Uses the error_code overload so that removal failures cannot throw out of the destructor.
  std::filesystem::remove_all(directory_, ignored);
}

void PrivateSoundServer::kill() {
  // pid_ is -1 after a failed spawn or an earlier kill, which makes repeated calls do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace orvalith::testing
