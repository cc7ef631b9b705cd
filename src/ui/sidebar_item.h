#pragma once

#include <array>
#include <string_view>

namespace orvalith {

// The sections of the main window, in sidebar order.
enum class SidebarItem { dashboard, streaming, audio, input, settings, logs, about };

struct SidebarItemInfo {
  SidebarItem item;
  std::string_view label;
  std::string_view symbol;
};

inline constexpr std::array<SidebarItemInfo, 7> kSidebarItems = {{
    {SidebarItem::dashboard, "Dashboard", "square.grid.2x2"},
    {SidebarItem::streaming, "Streaming", "film"},
    {SidebarItem::audio, "Audio", "speaker.wave.2"},
    {SidebarItem::input, "Input", "keyboard"},
    {SidebarItem::settings, "Settings", "gear"},
    {SidebarItem::logs, "Logs", "doc.text"},
    {SidebarItem::about, "About", "info.circle"},
}};

}  // namespace orvalith
