#pragma once

#include "signaling/window_info.h"
#include "ui/rounded_row.h"

namespace orvalith {

// One window in the tray panel's list: its icon (or the generic window symbol), its title and
// "process - WIDTHxHEIGHT". No action.
class WindowRow : public RoundedRow {
  Q_OBJECT

 public:
  explicit WindowRow(const WindowInfo& window, QWidget* parent = nullptr);
};

}  // namespace orvalith
