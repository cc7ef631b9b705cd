#pragma once

#include <QWidget>

namespace orvalith {

// The settings window's "Network" tab: the fixed ports and protocols, read only.
class NetworkSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkSettingsTab(QWidget* parent = nullptr);
};

}  // namespace orvalith
