/*
 * Applies modifier changes around one key and reverts them afterwards.
 */
#include "platform/send_key_with_modifiers.h"

#include <vector>

namespace orvalith {

void sendKeyWithModifiers(ModifierFlags held, ModifierFlags wanted, ModifierFlags untouched,
                          const std::function<void(std::uint8_t flag, bool down)>& setModifier,
                          const std::function<void()>& sendKey) {
  constexpr std::uint8_t kOrder[] = {ModifierFlags::kShift, ModifierFlags::kControl,
                                     ModifierFlags::kAlt, ModifierFlags::kSuper};
  std::vector<std::uint8_t> changed;
  for (const std::uint8_t flag : kOrder) {
    // Example: held is Shift and wanted is Control, so Shift is lifted and Control pressed;
    // untouched flags are skipped either way.
    if (untouched.has(flag) || wanted.has(flag) == held.has(flag)) continue;
    setModifier(flag, wanted.has(flag));
    changed.push_back(flag);
  }
  sendKey();
  // Only the recorded flags are restored, in reverse order.
  for (auto flag = changed.rbegin(); flag != changed.rend(); ++flag) {
    setModifier(*flag, held.has(*flag));
  }
}

}  // namespace orvalith
