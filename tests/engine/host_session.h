#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host_process.h"
#include "signaling/message_codec.h"
#include "ws_test_client.h"

namespace orvalith::testing {

// The next signaling message of `type`, skipping others; none after `attempts` messages.
template <typename Message>
std::optional<Message> readMessage(WsTestClient& client, std::string_view type, int attempts = 10) {
  for (int i = 0; i < attempts; ++i) {
    const auto text = client.read();
    if (!text) return std::nullopt;
    if (text->find("\"type\":\"" + std::string(type) + "\"") != std::string::npos) {
      return decodeMessage<Message>(*text);
    }
  }
  return std::nullopt;
}

// The host binary on its real ports and a client that has said hello. The host must exit
// cleanly at the end; its log is printed when the test failed.
class HostSessionTest : public ::testing::Test {
 protected:
  // Call from SetUp, once the test's windows exist, under ASSERT_NO_FATAL_FAILURE.
  void startHost() {
    host = std::make_unique<HostProcess>(ORVALITH_HOST_BINARY);
    ASSERT_TRUE(host->waitForLog("All servers started successfully"));
    client = std::make_unique<WsTestClient>(9876);
    client->sendText(
        R"({"type":"hello","protocolVersion":1,"clientName":"e2e","clientVersion":"1","deviceType":"test"})");
    ASSERT_TRUE(readMessage<WelcomeMessage>(*client, "welcome"));
  }

  void TearDown() override {
    client.reset();
    if (!host) return;
    EXPECT_EQ(host->terminate(), 0);
    if (HasFailure()) std::cerr << "Host log:\n" << host->log();
  }

  std::unique_ptr<HostProcess> host;
  std::unique_ptr<WsTestClient> client;
};

}  // namespace orvalith::testing
