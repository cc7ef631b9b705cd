/*
 * Stands in for window sharing by keeping every argument and callback in public fields for the
 * test. shareWindow pre-increments `shared`, so the first share answers 1 and `shared` is the last
 * id handed out. Stopped ids are appended, restore replaces the token list, and both callbacks are
 * stored for the test to invoke.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window_sharing.h"

namespace orvalith {

// Sharing that records what it was asked; shareWindow answers with the next id.
class FakeWindowSharing final : public WindowSharing {
 public:
  std::uint32_t shareWindow() override { return ++shared; }
  void stopSharing(std::uint32_t windowId) override { stopped.push_back(windowId); }
  void keepTokens(std::function<void(const std::vector<std::string>&)> saved) override {
    saveTokens = std::move(saved);
  }
  void restore(const std::vector<std::string>& tokens) override { restored = tokens; }
  void cancelPending() override {}
  void onSharesChanged(std::function<void()> changed) override {
    sharesChanged = std::move(changed);
  }

  std::uint32_t shared = 0;
  std::vector<std::uint32_t> stopped;
  std::vector<std::string> restored;
  std::function<void(const std::vector<std::string>&)> saveTokens;
  std::function<void()> sharesChanged;
};

}  // namespace orvalith
