#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "host_process.h"
#include "signaling_reading.h"
#include "ws_test_client.h"

namespace orvalith::testing {

// The host binary on its real ports and a client that has said hello. The host must exit
// cleanly at the end; its log is printed when the test failed.
class HostSessionTest : public ::testing::Test {
 protected:
  // Call from SetUp, once the test's windows exist, under ASSERT_NO_FATAL_FAILURE.
  void startHost(const char* mode = "--headless") {
    host = std::make_unique<HostProcess>(ORVALITH_HOST_BINARY, mode);
    ASSERT_TRUE(host->waitForLog("All servers started successfully"));
    client = std::make_unique<WsTestClient>(9876);
    client->sendText(
        R"({"type":"hello","protocolVersion":1,"clientName":"e2e","clientVersion":"1","deviceType":"test"})");
    ASSERT_TRUE(readMessage<WelcomeMessage>(*client, "welcome"));
  }

  void TearDown() override {
    client.reset();
    if (!host) return;
    // A test that stopped the host itself has checked how it exited.
    if (host->pid() != -1) {
      EXPECT_EQ(host->terminate(), 0);
    }
    if (HasFailure()) std::cerr << "Host log:\n" << host->log();
  }

  std::unique_ptr<HostProcess> host;
  std::unique_ptr<WsTestClient> client;
};

}  // namespace orvalith::testing
