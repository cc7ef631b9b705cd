#pragma once

#include "signaling/window_info.h"
#include "ui/rounded_row.h"

namespace orvalith {

// One window in the dashboard's list: its icon (or the generic window symbol), its title and
// "process • WIDTHxHEIGHT". No action.
class DashboardWindowRow : public RoundedRow {
  Q_OBJECT

 public:
  explicit DashboardWindowRow(const WindowInfo& window, QWidget* parent = nullptr);
};

}  // namespace orvalith
