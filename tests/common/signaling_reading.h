#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace orvalith::testing
