/*
 * Builds the General settings page as four group boxes in a scrolling column: system facts,
 * permissions, startup and about. It keeps pointers to the five rows that change, and refresh()
 * fills them from the model's state and permissions. refresh() runs at construction, when the GPU
 * name changes, when permissions change, and each time the page is shown. That last case is what
 * picks up a new host name or encoder. The permission buttons call into the same Permissions
 * object that refresh() reads.
 */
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

// Nothing on this desktop grants these: what can change is the desktop itself, so a row offers to
// look again.
constexpr const char* kCheckAgainText = "Check Again";

}  // namespace

GeneralSettingsTab::GeneralSettingsTab(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  QVBoxLayout* layout = viewStyle::makeScrollingColumn(this);
  // The lambdas below capture this reference, so the model's Permissions object must outlive the
  // tab.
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
  captureRow_ = new PermissionRow("Window Capture", kCheckAgainText,
                                  [&permissions] { permissions.recheckCapture(); });
  captureRow_->setObjectName("captureRow");
  inputRow_ = new PermissionRow("Input Control", kCheckAgainText,
                                [&permissions] { permissions.recheckInputInjection(); });
  inputRow_->setObjectName("inputRow");
  permissionRows->addWidget(captureRow_);
  permissionRows->addWidget(inputRow_);
  auto* recheck = new QPushButton("Re-check Permissions");
  recheck->setObjectName("recheckButton");
  // The shared button runs checkCapture and checkInputInjection, which are separate calls from the
  // per-row recheck* ones.
  connect(recheck, &QPushButton::clicked, this, [&permissions] {
    permissions.checkCapture();
    permissions.checkInputInjection();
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
  // kProtocolVersion 1 shows as "v1".
  aboutRows->addWidget(new InfoRow("Protocol", QStringLiteral("v%1").arg(kProtocolVersion)));
  layout->addWidget(about);
  layout->addStretch(1);

  // Statistics change with every frame: only the fields shown here redraw the page; the host
  // facts are read again each time it appears.
  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    // gpuName is the only changed field that redraws the page; every other field, including the
    // per-frame stats, is ignored here.
    if (field == AppStateField::gpuName) refresh();
  });
  // Both permission rows and their hints follow this signal.
  connect(&model_, &AppStateModel::permissionsChanged, this, [this] { refresh(); });
  refresh();
}

void GeneralSettingsTab::refresh() {
  const AppState& state = model_.state();
  Permissions& permissions = model_.state().permissions();
  gpuRow_->setValue(QString::fromStdString(state.gpuName()));
  encoderRow_->setValue(QString::fromStdString(state.encoderType()));
  hostNameRow_->setValue(hostDisplayName());
  captureRow_->setGranted(permissions.canCapture(),
                          QString::fromStdString(permissions.captureHint()));
  inputRow_->setGranted(permissions.canInjectInput(),
                        QString::fromStdString(permissions.inputHint()));
}

// Runs the base handler first, then rereads the facts that no signal reports, such as the host
// name.
void GeneralSettingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

}  // namespace orvalith
