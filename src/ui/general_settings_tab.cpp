#include "ui/general_settings_tab.h"

#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app_state_model.h"
#include "ui/host_facts.h"
#include "ui/info_row.h"
#include "ui/launch_at_login_switch.h"
#include "ui/permission_row.h"
#include "ui/view_style.h"

namespace orvalith {

namespace {

// There is no settings page to open on this desktop: the button explains what is missing instead.
constexpr const char* kHelpButtonText = "Show Details";

}  // namespace

GeneralSettingsTab::GeneralSettingsTab(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  QVBoxLayout* layout = viewStyle::makeScrollingColumn(this);
  Permissions& permissions = model_.state().permissions();

  auto* system = new QGroupBox("System");
  auto* systemRows = new QVBoxLayout(system);
  gpuRow_ = new InfoRow("GPU", {});
  gpuRow_->setObjectName("gpuRow");
  encoderRow_ = new InfoRow("Encoder", {});
  encoderRow_->setObjectName("encoderRow");
  hostNameRow_ = new InfoRow("Host Name", {});
  hostNameRow_->setObjectName("hostNameRow");
  systemRows->addWidget(gpuRow_);
  systemRows->addWidget(encoderRow_);
  systemRows->addWidget(hostNameRow_);
  layout->addWidget(system);

  auto* permissionBox = new QGroupBox("Permissions");
  auto* permissionRows = new QVBoxLayout(permissionBox);
  screenRecordingRow_ = new PermissionRow("Screen Recording", kHelpButtonText, [&permissions] {
    permissions.openScreenRecordingSettings();
  });
  screenRecordingRow_->setObjectName("screenRecordingRow");
  accessibilityRow_ = new PermissionRow("Accessibility", kHelpButtonText, [&permissions] {
    permissions.openAccessibilitySettings();
  });
  accessibilityRow_->setObjectName("accessibilityRow");
  permissionRows->addWidget(screenRecordingRow_);
  permissionRows->addWidget(accessibilityRow_);
  auto* recheck = new QPushButton("Re-check Permissions");
  recheck->setObjectName("recheckButton");
  connect(recheck, &QPushButton::clicked, this, [&permissions] {
    permissions.checkScreenRecording();
    permissions.checkAccessibility();
  });
  permissionRows->addWidget(recheck, 0, Qt::AlignLeft);
  layout->addWidget(permissionBox);

  auto* startup = new QGroupBox("Startup");
  auto* startupRows = new QVBoxLayout(startup);
  startupRows->addWidget(new LaunchAtLoginSwitch(model_));
  layout->addWidget(startup);

  auto* about = new QGroupBox("About");
  auto* aboutRows = new QVBoxLayout(about);
  aboutRows->addWidget(new InfoRow("Version", kHostVersion));
  aboutRows->addWidget(new InfoRow("Protocol", QStringLiteral("v%1").arg(kProtocolVersion)));
  layout->addWidget(about);
  layout->addStretch(1);

  // Statistics change with every frame: only the fields shown here redraw the page; the host
  // facts are read again each time it appears.
  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    if (field == AppStateField::gpuName) refresh();
  });
  connect(&model_, &AppStateModel::permissionsChanged, this, [this] { refresh(); });
  refresh();
}

void GeneralSettingsTab::refresh() {
  const AppState& state = model_.state();
  Permissions& permissions = model_.state().permissions();
  gpuRow_->setValue(QString::fromStdString(state.gpuName()));
  encoderRow_->setValue(QString::fromStdString(state.encoderType()));
  hostNameRow_->setValue(hostDisplayName());
  screenRecordingRow_->setGranted(permissions.screenRecordingGranted(),
                                  QString::fromStdString(permissions.screenRecordingHint()));
  accessibilityRow_->setGranted(permissions.accessibilityGranted(),
                                QString::fromStdString(permissions.accessibilityHint()));
}

void GeneralSettingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

}  // namespace orvalith
