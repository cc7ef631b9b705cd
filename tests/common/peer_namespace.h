#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace orvalith::testing {

// The peer's network namespace that tests/approval/in_network_namespace.sh made; null outside it.
inline const char* peerNamespace() { return std::getenv("ORVALITH_TEST_PEER_NETNS"); }

// Runs `make` on a thread inside the peer's network namespace: the sockets it opens stay there.
// Null (a default value) when that or `make` failed.
template <typename Make>
auto fromPeer(Make make) -> decltype(make()) {
  decltype(make()) made;
  std::thread([&] {
    const char* path = peerNamespace();
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
    ::close(fd);
    try {
      made = make();
    } catch (const std::exception&) {
    }
  }).join();
  return made;
}

// Runs a shell command inside the peer's network namespace; its exit status.
inline int inPeer(const std::string& command) {
  const char* path = peerNamespace();
  if (!path) return -1;
  const int status =
      std::system(("nsenter --net=" + std::string(path) + " sh -c '" + command + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvalith::testing
