/*
 * Checks sendKeyWithModifiers against a table. Each case gives the held, wanted and untouched
 * modifier flags and the exact sequence of modifier presses, lifts and the key itself that must
 * result. Both callbacks record into one list, so the order is checked as well as the content.
 * Modifiers changed before the key are undone after it, in reverse order.
 */
#include "platform/send_key_with_modifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalith {
namespace {

constexpr std::uint8_t kShift = ModifierFlags::kShift;
constexpr std::uint8_t kControl = ModifierFlags::kControl;
constexpr std::uint8_t kAlt = ModifierFlags::kAlt;
constexpr std::uint8_t kSuper = ModifierFlags::kSuper;

// Unknown flags map to "?", so a stray flag shows up as a mismatch in the recorded list instead of
// being dropped.
std::string nameOf(std::uint8_t flag) {
  switch (flag) {
    case kShift:
      return "Shift";
    case kControl:
      return "Control";
    case kAlt:
      return "Alt";
    case kSuper:
      return "Super";
  }
  return "?";
}

struct Case {
  std::uint8_t held;
  std::uint8_t wanted;
  std::uint8_t untouched;
  std::vector<std::string> sent;  // "+Shift" presses Shift, "-Shift" lifts it
};

TEST(SendKeyWithModifiersTest, TheKeySeesExactlyTheWantedModifiersAndTheKeyboardEndsAsItWas) {
  // Example: with Control|Alt held and Shift|Alt wanted, Shift is pressed and Control lifted while
  // Alt stays down. After the key, Control is pressed again and Shift lifted.
  const Case cases[] = {
      {0, 0, 0, {"key"}},
      {kShift, kShift, 0, {"key"}},
      {0, kShift | kSuper, 0, {"+Shift", "+Super", "key", "-Super", "-Shift"}},
      {kShift, 0, 0, {"-Shift", "key", "+Shift"}},
      {kControl | kAlt, kShift | kAlt, 0, {"+Shift", "-Control", "key", "+Control", "-Shift"}},
      {kShift | kControl | kAlt | kSuper,
       0,
       0,
       {"-Shift", "-Control", "-Alt", "-Super", "key", "+Super", "+Alt", "+Control", "+Shift"}},
      // The key is a modifier itself: that one is left as it is, whatever the flags say.
      {kShift, kControl, kShift, {"+Control", "key", "-Control"}},
      {0, kShift | kControl, kShift, {"+Control", "key", "-Control"}},
      // Bits beyond the four modifiers mean nothing.
      {0, 0xF0, 0, {"key"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sent;
    sendKeyWithModifiers(
        ModifierFlags{c.held}, ModifierFlags{c.wanted}, ModifierFlags{c.untouched},
        [&](std::uint8_t flag, bool down) { sent.push_back((down ? "+" : "-") + nameOf(flag)); },
        [&] { sent.push_back("key"); });
    EXPECT_EQ(sent, c.sent) << "held " << int{c.held} << ", wanted " << int{c.wanted}
                            << ", untouched " << int{c.untouched};
  }
}

}  // namespace
}  // namespace orvalith
