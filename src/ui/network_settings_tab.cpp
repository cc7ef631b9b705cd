#include "ui/network_settings_tab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "ui/info_row.h"

namespace orvalith {

NetworkSettingsTab::NetworkSettingsTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  // The tab view is a fixed 450 by 350: keep the groups close.
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(6);

  auto* ports = new QGroupBox("Ports");
  auto* portRows = new QVBoxLayout(ports);
  portRows->addWidget(new InfoRow("WebSocket Signaling", "9876"));
  portRows->addWidget(new InfoRow("Video Stream", "9944"));
  portRows->addWidget(new InfoRow("Audio Stream", "9945"));
  portRows->addWidget(new InfoRow("Input", "9946"));
  portRows->addWidget(new InfoRow("UDP Discovery", "9877"));
  layout->addWidget(ports);

  auto* protocol = new QGroupBox("Protocol");
  auto* protocolRows = new QVBoxLayout(protocol);
  protocolRows->addWidget(new InfoRow("Transport", "TCP (NoDelay)"));
  protocolRows->addWidget(new InfoRow("Video Codec", "H.264 (AVC)"));
  protocolRows->addWidget(new InfoRow("Audio Codec", "Opus 48kHz Stereo"));
  layout->addWidget(protocol);
  layout->addStretch(1);
}

}  // namespace orvalith
