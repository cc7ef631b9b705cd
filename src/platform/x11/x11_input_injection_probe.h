#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvalith::x11 {

class X11Connection;

// Whether synthetic input can be injected on the display (`displayName` empty: $DISPLAY). The
// check repeats while the host runs: it keeps one connection, opened on first use and again
// after the server was lost. Any thread.
class InputInjectionProbe {
 public:
  explicit InputInjectionProbe(std::string displayName = {});
  ~InputInjectionProbe();

  // None when input can be injected, else what is missing, in words for the user.
  std::optional<std::string> operator()();

 private:
  const std::string displayName_;
  std::mutex mutex_;
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace orvalith::x11
