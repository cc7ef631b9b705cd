/*
 * Runs the real host binary with --headless as a child process and talks to it on its fixed ports.
 * Signaling is a WebSocket on 9876, and discovery is UDP on 9877. SetUp forks, sends the child's
 * stderr into a pipe and reads it until the discovery responder reports that it is listening, so
 * no test connects too early. TearDown kills and reaps any child still running and closes the
 * pipe. The one test checks several things in turn: the welcome, a ping, a first stream start, the
 * discovery reply, and exit status 0 after SIGTERM.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/udp.hpp>

#include "signaling/message_codec.h"
#include "ws_test_client.h"

namespace orvalith {
namespace {

using namespace std::string_literals;

// The real binary on its real ports.
class HeadlessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child writes its log into the pipe and execs the host. _exit(127) is reached only if
    // exec fails, and it skips the parent's test-framework cleanup in the child.
    if (pid == 0) {
      ::dup2(ready[1], STDERR_FILENO);
      ::execl(ORVALITH_HOST_BINARY, ORVALITH_HOST_BINARY, "--headless", nullptr);
      ::_exit(127);
    }
    ::close(ready[1]);
    // The host is ready once the discovery responder logs that it listens.
    std::string log;
    char chunk[512];
    // The log can arrive in chunks that split the awaited line, so it is accumulated and searched
    // as a whole.
    while (log.find("Discovery responder listening") == std::string::npos) {
      const ssize_t n = ::read(ready[0], chunk, sizeof chunk);
      // A read of 0 means the child closed stderr, usually by exiting, and the log so far is
      // shown.
      ASSERT_GT(n, 0) << "host exited early:\n" << log;
      log.append(chunk, static_cast<std::size_t>(n));
    }
    // The read end stays open until TearDown: with no reader left, the host's next log write would
    // raise SIGPIPE.
    logPipe = ready[0];
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (logPipe >= 0) ::close(logPipe);
  }

  pid_t pid = -1;
  int logPipe = -1;
};

TEST_F(HeadlessHostTest, ServesSignalingAndDiscoveryAndStopsCleanlyOnSigterm) {
  {
    testing::WsTestClient client(9876);
    client.sendText(
        R"({"type":"hello","protocolVersion":1,"clientName":"t","clientVersion":"1","deviceType":"test"})");
    const auto welcome = decodeMessage<WelcomeMessage>(client.read().value_or(""));
    ASSERT_TRUE(welcome);
    // The welcome advertises 9944 as the video port.
    EXPECT_EQ(welcome->videoPort, 9944u);
    EXPECT_FALSE(welcome->hostName.empty());
    client.sendText(R"({"type":"ping"})");
    EXPECT_EQ(client.read(), R"({"type":"pong"})");
    client.sendText(R"({"type":"stream_start","windowId":5})");
    // The first stream started on a fresh host gets id 1.
    EXPECT_EQ(decodeMessage<StreamStartedMessage>(client.read().value_or(""))->streamId, 1);
  }

  boost::asio::io_context context;
  boost::asio::ip::udp::socket probe(context, {boost::asio::ip::udp::v4(), 0});
  probe.send_to(boost::asio::buffer("ORVALITH_DISCOVER"s),
                {boost::asio::ip::make_address("127.0.0.1"), 9877});
  std::array<char, 512> reply{};
  std::size_t size = 0;
  probe.async_receive(boost::asio::buffer(reply),
                      [&](boost::system::error_code error, std::size_t n) {
                        if (!error) size = n;
                      });
  // The receive is bounded to five seconds. If nothing arrives, size stays 0 and the checks below
  // fail on an empty text.
  context.run_for(std::chrono::seconds(5));
  const std::string text(reply.data(), size);
  EXPECT_TRUE(text.starts_with("ORVALITH_HOST\0"s)) << text;
  // "\000" is one octal-escaped NUL, so the reply must end with NUL, "9876", NUL: the signaling
  // port.
  EXPECT_TRUE(text.ends_with("\0009876\0"s)) << text;

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child is already reaped, so TearDown must not signal that pid again.
  pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvalith
