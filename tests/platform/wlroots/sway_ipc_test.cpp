/*
 * Tests SwayIpc against FakeSway, a Unix socket server on its own thread that reads one i3-ipc
 * request and writes back prepared bytes. The cases cover a reply found behind an event and
 * invalid title bytes being replaced. They also cover broken answers, which must raise
 * SwayIpcError rather than block, and how runCommand turns a command reply into an error message
 * or nothing.
 */
#include "platform/wlroots/sway_ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

namespace orvalith::wlr {
namespace {

// Frames a message the way i3-ipc expects: the six magic bytes, then the payload length and the
// type as 32-bit words in host byte order, then the payload.
std::string message(std::uint32_t type, const std::string& payload) {
  std::string bytes = "i3-ipc";
  const auto length = static_cast<std::uint32_t>(payload.size());
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  bytes.append(reinterpret_cast<const char*>(&type), 4);
  return bytes + payload;
}

// A socket in sway's place that answers the first request with `answer`'s bytes, then stays
// open (so that a client cannot mistake a wrong answer for the end of the connection) unless
// `hangUp`.
class FakeSway {
 public:
  // The pid in the socket name keeps concurrent test processes apart, and a stale socket is
  // removed first so that bind can succeed.
  explicit FakeSway(std::string answer, bool hangUp = false) {
    path_ = std::filesystem::temp_directory_path() /
            ("orvalith-sway-ipc-" + std::to_string(::getpid()) + ".sock");
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
      throw std::runtime_error("cannot listen");
    }
    server_ = std::thread([this, answer = std::move(answer), hangUp] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      // A header is 14 bytes: 6 magic bytes, then the length at offset 6 and the type at offset
      // 10. The payload is read and discarded before the answer goes out.
      char header[14];
      if (::recv(peer, header, sizeof header, MSG_WAITALL) == sizeof header) {
        std::uint32_t length = 0;
        std::memcpy(&length, header + 6, 4);
        std::string payload(length, '\0');
        // MSG_NOSIGNAL on the send below makes writing to a client that has already closed return
        // an error instead of raising SIGPIPE.
        if (length > 0) ::recv(peer, payload.data(), length, MSG_WAITALL);
        ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      if (!hangUp) {
        char rest;
        ::recv(peer, &rest, 1, 0);  // until the client closes
      }
      ::close(peer);
    });
  }
  // Shutting the listener down is meant to let an accept that never got a client return, so that
  // the join does not wait.
  ~FakeSway() {
    ::shutdown(listener_, SHUT_RDWR);
    server_.join();
    ::close(listener_);
    std::filesystem::remove(path_);
  }
  std::unique_ptr<SwayIpc> connect() {
    std::string error;
    auto ipc = SwayIpc::connect(path_.string(), error);
    EXPECT_TRUE(ipc) << error;
    return ipc;
  }

 private:
  std::filesystem::path path_;
  int listener_ = -1;
  std::thread server_;
};

TEST(SwayIpcTest, AReplyIsFoundBehindEventsAndBadTitleBytesAreReplaced) {
  // Type 0x80000003 carries the high bit that marks an event, so the client must skip it and
  // return the type 4 reply behind it. The lone 0xE9 byte in the name is not valid UTF-8 and must
  // come back replaced.
  FakeSway sway(message(0x80000003, R"({"change":"focus"})") +
                message(4, "{\"name\":\"caf\xE9\",\"id\":1}"));
  const auto ipc = sway.connect();
  ASSERT_TRUE(ipc);
  const nlohmann::json tree = ipc->request(SwayIpc::MessageType::getTree);
  EXPECT_EQ(tree.value("name", ""), "caf\xEF\xBF\xBD");
  EXPECT_EQ(tree.value("id", 0), 1);
}

TEST(SwayIpcTest, BrokenAnswersThrowInsteadOfHanging) {
  std::string oversized = "i3-ipc";
  // A length near 4 GiB, which the client must refuse rather than try to read.
  const std::uint32_t huge = 0xFFFFFFF0u, type = 4;
  oversized.append(reinterpret_cast<const char*>(&huge), 4);
  oversized.append(reinterpret_cast<const char*>(&type), 4);
  struct Case {
    std::string answer;
    bool hangUp;
    const char* reason;  // in the error
  };
  // Each answer maps to a word the error must contain. The answers are a reply of type 3 to a
  // get_tree request, a body that is not JSON, a header without the magic, the oversized length,
  // and a connection closed mid-header or before any byte.
  const Case cases[] = {
      {message(3, "[]"), false, "another request"},
      {message(4, "{"), false, "not JSON"},
      {"HTTP/1.1 400 Bad Request\r\n\r\n", false, "i3-ipc header"},
      {oversized, false, "oversized"},
      {message(4, "{}").substr(0, 10), true, "closed"},
      {"", true, "closed"},
  };
  for (const Case& c : cases) {
    FakeSway sway(c.answer, c.hangUp);
    const auto ipc = sway.connect();
    ASSERT_TRUE(ipc);
    try {
      ipc->request(SwayIpc::MessageType::getTree);
      ADD_FAILURE() << "no error for " << c.reason;
    } catch (const SwayIpcError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

TEST(SwayIpcTest, CommandResultsGiveSwaysErrorOrNothing) {
  // runCommand gives nullopt when every result succeeded and the error text of a failed result
  // when it has one. It gives "failed" for a failure without text or for an entry that is not an
  // object, and a message of its own for an empty array.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"([{"success":true}])", std::nullopt},
      {R"([{"success":true},{"success":false,"error":"No matching node."}])", "No matching node."},
      {R"([{"success":false}])", "failed"},
      {R"([5])", "failed"},
      {R"([])", "sway gave no answer"},
  };
  for (const auto& [reply, expected] : cases) {
    FakeSway sway(message(0, reply));
    const auto ipc = sway.connect();
    ASSERT_TRUE(ipc);
    EXPECT_EQ(ipc->runCommand("[con_id=1] focus"), expected) << reply;
  }
}

}  // namespace
}  // namespace orvalith::wlr
