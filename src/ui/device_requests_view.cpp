/*
 * Keeps one row per device waiting for approval. Each row holds the question text, then Deny and
 * Allow buttons, with Allow as the default button. rebuild() throws all rows away and recreates
 * them on every settings change, and once at construction.
 */
#include "ui/device_requests_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app_state_model.h"
#include "ui/view_style.h"

namespace orvalith {

using viewStyle::TextSize;

DeviceRequestsView::DeviceRequestsView(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("deviceRequests");
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(8);
  connect(&model_, &AppStateModel::settingsChanged, this, &DeviceRequestsView::rebuild);
  rebuild();
}

void DeviceRequestsView::rebuild() {
  // Deletes each old row widget and its layout item, so no widget from the previous list survives.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  DeviceApproval& approval = model_.state().deviceApproval();
  // Holds whatever waiting() returns by value, so it still counts the requests after the loop for
  // the visibility check.
  const auto waiting = approval.waiting();
  for (const DeviceRequest& request : waiting) {
    auto* row = new QWidget;
    row->setObjectName("deviceRequest");
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel* question =
        viewStyle::makeLabel(QString::fromStdString(approvalQuestion(request)), TextSize::caption);
    question->setObjectName("deviceQuestion");
    question->setWordWrap(true);
    column->addWidget(question);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* deny = new QPushButton("Deny");
    deny->setObjectName("denyDevice");
    auto* allow = new QPushButton("Allow");
    allow->setObjectName("allowDevice");
    allow->setDefault(true);
    // The answer changes the settings, which rebuild these rows: leave the click first.
    connect(
        allow, &QPushButton::clicked, this, [&approval, request] { approval.allow(request); },
        Qt::QueuedConnection);
    connect(
        deny, &QPushButton::clicked, this, [&approval, request] { approval.deny(request); },
        Qt::QueuedConnection);
    buttons->addWidget(deny);
    buttons->addWidget(allow);
    column->addLayout(buttons);
    rows_->addWidget(row);
  }
  // With no waiting requests the widget hides, taking no space on the dashboard or the panel.
  setVisible(!waiting.empty());
}

}  // namespace orvalith
