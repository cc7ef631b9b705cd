/*
 * Maps key-map key codes to the X keysym of the unshifted US-layout symbol through one fixed table
 * searched in order. A code absent from the table yields no keysym, so the caller must handle a
 * key it cannot translate.
 */
#include "platform/x11/key_code_keysyms.h"

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvalith::x11 {
namespace {

constexpr std::pair<std::uint16_t, xcb_keysym_t> kKeysyms[] = {
    // Letters
    {0, XK_a},
    {11, XK_b},
    {8, XK_c},
    {2, XK_d},
    {14, XK_e},
    {3, XK_f},
    {5, XK_g},
    {4, XK_h},
    {34, XK_i},
    {38, XK_j},
    {40, XK_k},
    {37, XK_l},
    {46, XK_m},
    {45, XK_n},
    {31, XK_o},
    {35, XK_p},
    {12, XK_q},
    {15, XK_r},
    {1, XK_s},
    {17, XK_t},
    {32, XK_u},
    {9, XK_v},
    {13, XK_w},
    {7, XK_x},
    {16, XK_y},
    {6, XK_z},
    // Digits of the main row
    {29, XK_0},
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {23, XK_5},
    {22, XK_6},
    {26, XK_7},
    {28, XK_8},
    {25, XK_9},
    // F1 to F12
    {122, XK_F1},
    {120, XK_F2},
    {99, XK_F3},
    {118, XK_F4},
    {96, XK_F5},
    {97, XK_F6},
    {98, XK_F7},
    {100, XK_F8},
    {101, XK_F9},
    {109, XK_F10},
    {103, XK_F11},
    {111, XK_F12},
    // Editing and navigation
    {51, XK_BackSpace},
    {48, XK_Tab},
    {36, XK_Return},
    {53, XK_Escape},
    {49, XK_space},
    {116, XK_Prior},
    {121, XK_Next},
    {119, XK_End},
    {115, XK_Home},
    {123, XK_Left},
    {126, XK_Up},
    {124, XK_Right},
    {125, XK_Down},
    {114, XK_Insert},
    {117, XK_Delete},
    // Modifiers: Command is the Super key
    {56, XK_Shift_L},
    {60, XK_Shift_R},
    {59, XK_Control_L},
    {62, XK_Control_R},
    {58, XK_Alt_L},
    {61, XK_Alt_R},
    {57, XK_Caps_Lock},
    {55, XK_Super_L},
    // Numeric keypad: the digit symbols, found on the keypad keys' Num Lock level
    {82, XK_KP_0},
    {83, XK_KP_1},
    {84, XK_KP_2},
    {85, XK_KP_3},
    {86, XK_KP_4},
    {87, XK_KP_5},
    {88, XK_KP_6},
    {89, XK_KP_7},
    {91, XK_KP_8},
    {92, XK_KP_9},
    {67, XK_KP_Multiply},
    {69, XK_KP_Add},
    {78, XK_KP_Subtract},
    {65, XK_KP_Decimal},
    {75, XK_KP_Divide},
    {71, XK_Num_Lock},
    // Punctuation
    {41, XK_semicolon},
    {24, XK_equal},
    {43, XK_comma},
    {27, XK_minus},
    {47, XK_period},
    {44, XK_slash},
    {50, XK_grave},
    {33, XK_bracketleft},
    {42, XK_backslash},
    {30, XK_bracketright},
    {39, XK_apostrophe},
};

}  // namespace

std::optional<xcb_keysym_t> keysymForKeyCode(std::uint16_t keyCode) {
  // A linear scan over a small unsorted table, so a new key needs only one more pair anywhere in
  // it.
  const auto found = std::find_if(std::begin(kKeysyms), std::end(kKeysyms),
                                  [keyCode](const auto& entry) { return entry.first == keyCode; });
  if (found == std::end(kKeysyms)) return std::nullopt;
  return found->second;
}

}  // namespace orvalith::x11
