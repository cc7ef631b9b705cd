/*
 * Runs a SignalingServer on a port the system picks, over an event loop group of two, and drives
 * it with WebSocket clients on the loopback address. Each server callback appends to a Recorder
 * that tests wait on. A log hook copies each new entry's message into logLines, so tests can wait
 * for log text; the hook is set before start and removed in TearDown, after the server stops and
 * the group shuts down. Tests check the replies a client reads, the callbacks the engine sees, and
 * connection handling: takeover of the single active client, ping-based idle detection, a message
 * size limit and refusal of plain HTTP.
 */
#include "signaling/signaling_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "signaling/message_codec.h"
#include "support/log_store.h"
#include "test_waiter.h"
#include "ws_test_client.h"

namespace orvalith {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using testing::Recorder;
using testing::WsTestClient;

// Scans the shared store once without waiting, so it passes only for entries already appended,
// such as ones logged while handling a message whose reply the test has read. waitForLog is the
// waiting form.
bool logged(std::string_view text) {
  for (const auto& entry : LogStore::shared().entries()) {
    if (entry.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each collects what the host sent it up to the end of the connection, and whether the host
// ended it (for `SilentClient`: with a close frame).
using Collected = std::pair<std::vector<std::string>, bool>;

// Reads and answers all along, as every WebSocket client does.
class AnsweringClient {
 public:
  explicit AnsweringClient(std::uint16_t port) : client_(port) {}
  void sendText(std::string_view text) { client_.sendText(text); }
  // Reads until read() gives nothing, then reports whether the client saw the host end the
  // connection.
  Collected collect() {
    std::vector<std::string> messages;
    while (auto message = client_.read()) messages.push_back(*message);
    return {messages, client_.waitClosed()};
  }

 private:
  WsTestClient client_;
};

// Upgrades, then neither reads nor answers pings, as a headset whose link went down; what the
// host sent meanwhile is read only in `collect`.
class SilentClient {
 public:
  // Connects and upgrades synchronously on context_. Nothing runs that context again until
  // readToEnd, so host pings go unanswered until then.
  explicit SilentClient(std::uint16_t port) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.handshake("127.0.0.1", "/");
  }
  void sendText(std::string_view text) { ws_.write(asio::buffer(text.data(), text.size())); }
  Collected collect() {
    std::vector<std::string> messages;
    // Only a close frame from the host counts as closed; a reset or end of stream does not.
    const auto end = readToEnd(messages);
    return {messages, end == websocket::error::closed};
  }
  // Whether the host ended the connection, in whatever way.
  bool droppedByHost() {
    std::vector<std::string> ignored;
    // A timeout means the host kept the connection open for the whole bound. Any other ending,
    // whether a close, a reset or end of stream, counts as dropped.
    return readToEnd(ignored) != beast::error::timeout;
  }

 private:
  // Reads (bounded) until the connection ends; how it ended.
  beast::error_code readToEnd(std::vector<std::string>& messages) {
    // The expiry on the TCP layer bounds the reads, so a host that never ends the connection
    // yields beast::error::timeout instead of hanging the test.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    beast::error_code error;
    while (!error) {
      beast::flat_buffer buffer;
      // Each message read without error is kept; the first error ends the loop and is returned.
      ws_.async_read(buffer, [&](beast::error_code result, std::size_t) {
        error = result;
        if (!result) messages.push_back(beast::buffers_to_string(buffer.data()));
      });
      // run() leaves the context stopped once it runs out of work, so it must be restarted before
      // each read's handler can run.
      context_.restart();
      context_.run();
    }
    return error;
  }

  asio::io_context context_;
  websocket::stream<beast::tcp_stream> ws_{context_};
};

class SignalingServerTest : public ::testing::Test {
 protected:
  // Every fixture test uses the server's default idle bound; the subclass below overrides SetUp
  // with a shorter one.
  void SetUp() override { startServer(SignalingServer::kDefaultIdleTimeout); }

  void startServer(std::chrono::milliseconds idleTimeout) {
    // Hooked before start, so startup logging and everything after it reach logLines.
    LogStore::shared().setOnChange([this] {
      const auto entries = LogStore::shared().entries();
      if (!entries.empty()) logLines.add(entries.back().message);
    });
    SignalingServer::Options options;
    // Port 0 lets the system pick a free port, which is read back through server->port().
    options.port = 0;
    options.hostName = "Test Host";
    options.idleTimeout = idleTimeout;
    server = std::make_shared<SignalingServer>(group, options);
    server->onClientConnected = [this](const std::string& address) { connected.add(address); };
    server->onClientDisconnected = [this] { disconnected.add(1); };
    // The optional start message is ignored; only the window and the assigned stream id are
    // recorded.
    server->onStreamStart = [this](std::uint32_t windowId, std::uint8_t streamId,
                                   std::optional<StreamStartMessage>) {
      starts.add({windowId, streamId});
    };
    server->onStreamStop = [this](std::uint8_t streamId) { stops.add(streamId); };
    server->onKeyframeRequest = [this](std::uint8_t streamId) { keyframes.add(streamId); };
    server->onWindowResize = [this](std::uint8_t streamId, std::uint32_t windowId,
                                    std::uint32_t width, std::uint32_t height) {
      resizes.add({streamId, windowId, width, height});
    };
    // Answers every window list request at once with one known window, id 77 at 640x480, whose
    // size later stream replies report.
    server->onWindowListRequest = [this](SignalingServer::WindowListCompletion completion) {
      WindowInfo window;
      window.id = 77;
      window.title = "Editor";
      window.width = 640;
      window.height = 480;
      completion({window});
    };
    // A result that tests false means the server started and is listening.
    ASSERT_FALSE(server->start());
  }

  // The server stops before its loops shut down, and the log hook is cleared last because it
  // captures this fixture.
  void TearDown() override {
    server->stop();
    group.shutdownGracefully();
    LogStore::shared().setOnChange(nullptr);
  }

  // Waits until at least count recorded lines contain the text anywhere.
  bool waitForLog(std::string_view text, std::size_t count = 1) {
    return logLines.waitUntil([&](const std::vector<std::string>& lines) {
      return static_cast<std::size_t>(std::count_if(
                 lines.begin(), lines.end(),
                 [&](const auto& line) { return line.find(text) != std::string::npos; })) >= count;
    });
  }

  template <typename OldClient>
  void expectTakeover(OldClient& old);

  // The path is arbitrary and the server accepts it. connections counts every connection the test
  // has made, so waitFor(++connections) waits until the server has reported this one as well.
  std::unique_ptr<WsTestClient> connect() {
    auto client = std::make_unique<WsTestClient>(server->port(), "/any/path");
    EXPECT_TRUE(connected.waitFor(++connections));
    return client;
  }

  // Declared before server, so it is destroyed after the server.
  EventLoopGroup group{2};
  std::shared_ptr<SignalingServer> server;
  std::size_t connections = 0;
  Recorder<std::string> connected;
  Recorder<int> disconnected;
  Recorder<std::pair<std::uint32_t, std::uint8_t>> starts;
  Recorder<std::uint8_t> stops;
  Recorder<std::uint8_t> keyframes;
  Recorder<std::vector<std::uint32_t>> resizes;
  Recorder<std::string> logLines;
};

TEST_F(SignalingServerTest, AnswersHelloPingAndControlFrames) {
  auto client = connect();
  // The connected callback receives the peer as address:port, and only the address of a connected
  // client is trusted.
  EXPECT_TRUE(connected.values()[0].starts_with("127.0.0.1:"));
  EXPECT_TRUE(server->hasTrustedPeer(boost::asio::ip::make_address("127.0.0.1")));
  EXPECT_FALSE(server->hasTrustedPeer(boost::asio::ip::make_address("127.0.0.2")));

  client->sendText(
      R"({"type":"hello","protocolVersion":1,"clientName":"Quest","clientVersion":"2.0","deviceType":"headset"})");
  // The welcome carries the hostName from the options along with the stock ports, protocol and
  // codec.
  EXPECT_EQ(client->read(),
            R"({"type":"welcome","hostName":"Test Host","hostVersion":"0.1.0","videoPort":9944,)"
            R"("audioPort":9945,"inputPort":9946,"protocol":"tcp","supportedCodecs":["h264"],)"
            R"("requiresAuth":false})");
  EXPECT_TRUE(client->lastMessageWasText());
  EXPECT_TRUE(logged("Client hello: Quest v2.0"));

  // A hello with nothing else is still welcomed; a binary frame counts like a text frame.
  client->sendBinary(R"({"type":"hello"})");
  EXPECT_TRUE(client->read().value_or("").starts_with(R"({"type":"welcome")"));

  // The JSON ping's seq is not echoed; the pong carries the type only.
  client->sendText(R"({"type":"ping","seq":4})");
  EXPECT_EQ(client->read(), R"({"type":"pong"})");

  // A WebSocket control ping is answered with a pong carrying the same payload.
  client->sendPing("abc");
  EXPECT_EQ(client->readPong(), "abc");

  // Unknown or malformed messages get no answer; the connection stays usable.
  client->sendText(R"({"type":"Hello"})");
  client->sendText("not json");
  client->sendText(R"({"type":"welcome"})");
  client->sendText(R"({"type":"ping"})");
  // Replies come in order, so this pong being the next frame read shows that the three messages
  // before it got no reply.
  EXPECT_EQ(client->read(), R"({"type":"pong"})");
  EXPECT_TRUE(logged("Unrecognized message type: 'Hello'"));
  EXPECT_TRUE(logged("Message has no 'type' field or is not valid JSON"));
  EXPECT_TRUE(logged("Unhandled message type: welcome"));
}

TEST_F(SignalingServerTest, HandsOutStreamIdsAndAnswersStartAndStop) {
  auto client = connect();
  client->sendText(R"({"type":"stream_start","windowId":77})");
  // Before any window list the window's size is unknown, so the started message reports 0x0; the
  // first id handed out is 1.
  EXPECT_EQ(
      client->read(),
      R"({"type":"stream_started","windowId":77,"streamId":1,"width":0,"height":0,"codec":"h264"})");

  client->sendText(R"({"type":"window_list_request"})");
  const auto list = decodeMessage<WindowListMessage>(client->read().value_or(""));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->windows.size(), 1u);

  // Now the window is known: its size is reported; the proposed id is not consulted.
  client->sendText(R"({"type":"stream_subscribe","windowId":77,"streamId":9})");
  EXPECT_EQ(
      client->read(),
      R"({"type":"stream_started","windowId":77,"streamId":2,"width":640,"height":480,"codec":"h264"})");
  // Because it fails to decode, no third start reaches the engine and no reply is sent.
  client->sendText(R"({"type":"stream_start","windowId":77,"streamId":256})");  // undecodable

  client->sendText(R"({"type":"stream_stop","windowId":77})");  // no stream id: nothing
  // An unsubscribe is confirmed with stream_stopped for the given id, and the engine is told to
  // stop it, even though 42 was never handed out.
  client->sendText(R"({"type":"stream_unsubscribe","streamId":42})");
  EXPECT_EQ(client->read(), R"({"type":"stream_stopped","streamId":42})");
  // request_keyframe with streamId 2 reaches the engine, while keyframe_request without a stream
  // id adds nothing, as the recorded values show.
  client->sendText(R"({"type":"request_keyframe","streamId":2})");
  client->sendText(R"({"type":"keyframe_request"})");
  // A resize without streamId is passed on with stream 1, as the log line checked below shows.
  client->sendText(R"({"type":"window_resize","windowId":77,"width":1000,"height":700})");

  // The resize is the last message sent, and messages are handled in order, so once it is recorded
  // the earlier stops and keyframes are in place too.
  ASSERT_TRUE(starts.waitFor(2));
  ASSERT_TRUE(resizes.waitFor(1));
  EXPECT_EQ(starts.values(),
            (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{77, 1}, {77, 2}}));
  EXPECT_EQ(stops.values(), std::vector<std::uint8_t>{42});
  EXPECT_EQ(keyframes.values(), std::vector<std::uint8_t>{2});
  EXPECT_EQ(resizes.values()[0], (std::vector<std::uint32_t>{1, 77, 1000, 700}));
  EXPECT_TRUE(logged("Stream subscribe request for window 77, assigned streamId=2"));
  EXPECT_TRUE(logged("Window resize request: streamId=1, windowId=77, 1000x700"));
}

// 257 requests on one connection: ids run 1 to 255, then 0, then 1 again, so the id wraps as an
// 8-bit counter without skipping 0.
TEST_F(SignalingServerTest, StreamIdsWrapAfter255ToZero) {
  auto client = connect();
  std::vector<int> ids;
  for (int i = 0; i < 257; ++i) {
    client->sendText(R"({"type":"stream_start","windowId":1})");
    const auto started = decodeMessage<StreamStartedMessage>(client->read().value_or(""));
    ASSERT_TRUE(started);
    ids.push_back(started->streamId);
  }
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[254], 255);
  EXPECT_EQ(ids[255], 0);
  EXPECT_EQ(ids[256], 1);
}

// The newest connection is the active one: the one before is told that its streams stopped
// (the engine too) and closed, without the engine hearing of a disconnect. Run against an old
// connection that answers all along and one that went silent like a vanished headset.
template <typename OldClient>
void SignalingServerTest::expectTakeover(OldClient& old) {
  // The old client connected before this call, so on the fresh server its four stream starts get
  // ids 1 to 4.
  ASSERT_TRUE(connected.waitFor(++connections));
  const std::string oldAddress = connected.values().back();
  for (int windowId = 1; windowId <= 4; ++windowId) {
    old.sendText(R"({"type":"stream_start","windowId":)" + std::to_string(windowId) + "}");
  }
  old.sendText(R"({"type":"stream_stop","streamId":2})");
  ASSERT_TRUE(stops.waitFor(1));
  server->sendStreamStopped(3);  // ended by the engine: not running any more either

  // The newer connection takes over. Of the old client's streams only 1 and 4 are still running,
  // so the engine is told to stop those after the 2 already stopped; 3 ended on the engine side
  // and is not stopped again.
  auto newer = connect();
  const std::string newAddress = connected.values().back();
  newer->sendText(R"({"type":"hello","clientName":"Quest"})");
  EXPECT_TRUE(newer->read().value_or("").starts_with(R"({"type":"welcome")"));
  newer->sendText(R"({"type":"window_list_request"})");
  EXPECT_TRUE(decodeMessage<WindowListMessage>(newer->read().value_or("")));
  ErrorMessage error;
  error.code = 404;
  error.message = "Window not found";
  // sendJSON reaches only the active client, which is now the newer one.
  server->sendJSON(error);
  EXPECT_EQ(newer->read(), R"({"type":"error","code":404,"message":"Window not found"})");

  ASSERT_TRUE(stops.waitFor(3));
  EXPECT_EQ(stops.values(), (std::vector<std::uint8_t>{2, 1, 4}));
  EXPECT_TRUE(logged("Client " + oldAddress + " was taken over by " + newAddress +
                     ": stopping its 2 stream(s) and closing it"));

  const auto [messages, closed] = old.collect();
  EXPECT_TRUE(closed);
  ASSERT_EQ(messages.size(), 8u);  // four stream_started, then the four stops, then nothing
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 4, messages.end()),
            (std::vector<std::string>{streamStoppedText(2), streamStoppedText(3),
                                      streamStoppedText(1), streamStoppedText(4)}));

  // The old connection is gone and the new client is still the one served.
  ASSERT_TRUE(waitForLog("WebSocket client disconnected"));
  // The old connection's end is logged, but the engine gets no disconnect callback for it.
  EXPECT_TRUE(disconnected.values().empty());
  newer->sendText(R"({"type":"ping"})");
  EXPECT_EQ(newer->read(), R"({"type":"pong"})");
  // Dropping the active client does reach the engine, and no stops follow because this client
  // started no streams.
  newer.reset();
  ASSERT_TRUE(disconnected.waitFor(1));
  EXPECT_EQ(stops.values().size(), 3u);
}

TEST_F(SignalingServerTest, ANewConnectionTakesOverFromOneThatAnswers) {
  AnsweringClient old(server->port());
  expectTakeover(old);
}

TEST_F(SignalingServerTest, ANewConnectionTakesOverFromOneThatWentSilent) {
  SilentClient old(server->port());
  expectTakeover(old);
}

class ShortIdleSignalingTest : public SignalingServerTest {
 protected:
  // Long enough for a loaded machine to answer a ping within half of it.
  void SetUp() override { startServer(std::chrono::milliseconds(1000)); }
};

TEST_F(ShortIdleSignalingTest, AClientThatAnswersPingsStaysAndASilentOneIsGivenUp) {
  {
    auto client = connect();
    // A ping every half bound: answered, they keep a quiet client past the bound many times.
    ASSERT_TRUE(client->waitPinged(3));
    client->sendText(R"({"type":"ping"})");
    EXPECT_EQ(client->read(), R"({"type":"pong"})");
    EXPECT_TRUE(disconnected.values().empty());
  }
  // Leaving the scope closes the client, which counts as one disconnect.
  ASSERT_TRUE(disconnected.waitFor(1));

  // The silent client never answers the server's pings, so after the 1 s bound the server gives it
  // up.
  SilentClient silent(server->port());
  ASSERT_TRUE(connected.waitFor(++connections));
  ASSERT_TRUE(waitForLog("Signaling client " + connected.values().back() +
                         " did not answer for 1 s: giving it up"));
  // It was the active client: the engine hears of the disconnect and stops its streams.
  ASSERT_TRUE(disconnected.waitFor(2));
  // Giving up the client also removes its address from the trusted peers.
  EXPECT_FALSE(server->hasTrustedPeer(boost::asio::ip::make_address("127.0.0.1")));
  EXPECT_TRUE(silent.droppedByHost());
}

// Leading spaces are valid JSON whitespace, so only the length, kMaxMessageBytes plus the ping,
// breaks the limit. The server then closes the connection instead of answering.
TEST_F(SignalingServerTest, OversizedMessageEndsTheConnection) {
  auto client = connect();
  client->sendText(std::string(SignalingServer::kMaxMessageBytes, ' ') + R"({"type":"ping"})");
  EXPECT_FALSE(client->read());
  EXPECT_TRUE(client->waitClosed());
  EXPECT_TRUE(disconnected.waitFor(1));
  EXPECT_FALSE(server->hasTrustedPeer(boost::asio::ip::make_address("127.0.0.1")));
}

// A GET with no upgrade headers gets a 400 response and never counts as a client connection.
TEST_F(SignalingServerTest, PlainHttpRequestIsAnswered400) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string response;
  boost::system::error_code error;
  // Reads until the server closes the socket; the error from that end is expected and ignored.
  boost::asio::read(socket, boost::asio::dynamic_buffer(response), error);
  EXPECT_TRUE(response.starts_with("HTTP/1.1 400")) << response;
  EXPECT_EQ(connected.values().size(), 0u);
}

}  // namespace
}  // namespace orvalith
