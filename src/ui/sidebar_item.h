/*
 * Lists the main-window sections as an enum and, in kSidebarItems, pairs each with its sidebar
 * label and symbol in enum order. A new section needs an entry in both places and the array's size
 * raised.
 */
#pragma once

#include <array>
#include <string_view>

#include "ui/symbol_icon.h"

namespace orvalith {

// The sections of the main window, in sidebar order.
enum class SidebarItem { dashboard, streaming, audio, input, settings, logs, about };

struct SidebarItemInfo {
  SidebarItem item;
  std::string_view label;
  Symbol symbol;
};

inline constexpr std::array<SidebarItemInfo, 7> kSidebarItems = {{
    {SidebarItem::dashboard, "Dashboard", Symbol::dashboard},
    {SidebarItem::streaming, "Streaming", Symbol::video},
    {SidebarItem::audio, "Audio", Symbol::audio},
    {SidebarItem::input, "Input", Symbol::input},
    {SidebarItem::settings, "Settings", Symbol::settings},
    {SidebarItem::logs, "Logs", Symbol::logs},
    {SidebarItem::about, "About", Symbol::about},
}};

}  // namespace orvalith
