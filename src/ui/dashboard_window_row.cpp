#include "ui/dashboard_window_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/view_style.h"
#include "ui/window_icon.h"

namespace orvalith {

using viewStyle::TextSize;

DashboardWindowRow::DashboardWindowRow(const WindowInfo& window, QWidget* parent)
    : RoundedRow(8, parent) {
  setObjectName("dashboardWindowRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(10);

  const QPixmap icon = windowIconPixmap(window.iconBase64, 28, 6);
  QLabel* iconLabel;
  if (icon.isNull()) {
    // The symbol at a third-level title size inside the 28 by 28 frame.
    iconLabel = viewStyle::makeSymbolLabel("macwindow", 20, viewStyle::secondary(), "generic");
    iconLabel->setFixedSize(28, 28);
  } else {
    iconLabel = new QLabel;
    iconLabel->setFixedSize(28, 28);
    iconLabel->setPixmap(icon);
    iconLabel->setProperty("tint", QString("application"));
  }
  iconLabel->setObjectName("windowIcon");
  row->addWidget(iconLabel);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  QLabel* title = viewStyle::makeLabel(QString::fromStdString(window.title), TextSize::body);
  title->setObjectName("windowTitle");
  lines->addWidget(title);
  QLabel* detail = viewStyle::makeLabel(
      QString::fromStdString(window.processName) +
          QString::fromUtf8(" \u2022 %1x%2").arg(window.width).arg(window.height),
      TextSize::caption, viewStyle::secondary());
  detail->setObjectName("windowDetail");
  lines->addWidget(detail);
  // One line each: a long title is cut at the row's edge instead of widening the list.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addLayout(lines, 1);
}

}  // namespace orvalith
