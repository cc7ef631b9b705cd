/*
 * Builds the settings Network tab as a scrolling column of three groups: devices, ports and
 * protocol. The ports are read once at construction and the protocol lines are fixed text, so only
 * the devices group changes. refresh rebuilds it from the settings at construction and on every
 * settingsChanged. The checkbox writes straight into the settings, and each Remove button forgets
 * its device through DeviceApproval.
 */
#include "ui/network_settings_tab.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app_state_model.h"
#include "ui/info_row.h"
#include "ui/view_style.h"

namespace orvalith {

using viewStyle::TextSize;

NetworkSettingsTab::NetworkSettingsTab(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  QVBoxLayout* layout = viewStyle::makeScrollingColumn(this);

  layout->addWidget(makeDevicesGroup());

  // The ports are read from the static servedPorts once, and these rows are never updated
  // afterwards.
  const ServedPorts served = AppState::servedPorts();
  auto* ports = new QGroupBox("Ports");
  auto* portRows = new QVBoxLayout(ports);
  portRows->addWidget(new InfoRow("WebSocket Signaling", QString::number(served.signaling)));
  portRows->addWidget(new InfoRow("Video Stream", QString::number(served.video)));
  portRows->addWidget(new InfoRow("Audio Stream", QString::number(served.audio)));
  portRows->addWidget(new InfoRow("Input", QString::number(served.input)));
  portRows->addWidget(new InfoRow("UDP Discovery", QString::number(served.discovery)));
  layout->addWidget(ports);

  auto* protocol = new QGroupBox("Protocol");
  auto* protocolRows = new QVBoxLayout(protocol);
  protocolRows->addWidget(new InfoRow("Transport", "TCP (NoDelay)"));
  protocolRows->addWidget(new InfoRow("Video Codec", "H.264 (AVC)"));
  protocolRows->addWidget(new InfoRow("Audio Codec", "Opus 48kHz Stereo"));
  layout->addWidget(protocol);
  layout->addStretch(1);

  connect(&model_, &AppStateModel::settingsChanged, this, &NetworkSettingsTab::refresh);
  refresh();
}

QWidget* NetworkSettingsTab::makeDevicesGroup() {
  auto* devices = new QGroupBox("Devices");
  auto* column = new QVBoxLayout(devices);
  requireApproval_ = new QCheckBox("Require approval for new devices");
  requireApproval_->setObjectName("requireApproval");
  requireApproval_->setToolTip(
      "A headset on the network streams only once you allow it; this computer's own clients "
      "always may.");
  // A toggle writes the setting immediately. refresh blocks this signal while it loads the stored
  // value, so loading does not write it back.
  connect(requireApproval_, &QCheckBox::toggled, this,
          [this](bool on) { model_.state().settings().setRequireApproval(on); });
  column->addWidget(requireApproval_);
  noDevices_ =
      viewStyle::makeLabel("No trusted devices yet", TextSize::caption, viewStyle::secondary());
  noDevices_->setObjectName("noTrustedDevices");
  column->addWidget(noDevices_);
  deviceRows_ = new QVBoxLayout;
  deviceRows_->setSpacing(4);
  column->addLayout(deviceRows_);
  return devices;
}

void NetworkSettingsTab::refresh() {
  OrvalithSettings& settings = model_.state().settings();
  {
    // The blocker lasts only for this scope, so signals are live again before the rows are
    // rebuilt.
    const QSignalBlocker quiet(requireApproval_);
    requireApproval_->setChecked(settings.requireApproval());
  }
  // takeAt(0) is repeated until the layout is empty, deleting each row widget and its layout item.
  // Every refresh then rebuilds the rows from scratch.
  while (QLayoutItem* item = deviceRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto& trusted = settings.devices().trusted;
  for (const TrustedDevice& device : trusted) {
    auto* row = new QWidget;
    row->setObjectName("trustedDevice");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel* name =
        viewStyle::makeLabel(QString::fromStdString(deviceLabel(device)), TextSize::caption);
    name->setObjectName("trustedDeviceName");
    // The tooltip shows the approval time as the stored string.
    name->setToolTip(QString("Approved %1").arg(QString::fromStdString(device.approvedAt)));
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(name, 1);
    auto* remove = new QPushButton("Remove");
    remove->setObjectName("removeDevice");
    // The approval object is captured by reference, and the device by value, so the queued call
    // still has its own copy after the rows and the device list have been replaced.
    DeviceApproval& approval = model_.state().deviceApproval();
    // Removing rebuilds these rows: leave the click first.
    connect(
        remove, &QPushButton::clicked, this, [&approval, device] { approval.forget(device); },
        Qt::QueuedConnection);
    line->addWidget(remove);
    deviceRows_->addWidget(row);
  }
  // The placeholder shows only while there are no trusted devices.
  noDevices_->setVisible(trusted.empty());
}

}  // namespace orvalith
