#include "ui/window_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/view_style.h"
#include "ui/window_icon.h"

namespace orvalith {

using viewStyle::TextSize;

WindowRow::WindowRow(const WindowInfo& window, QWidget* parent) : RoundedRow(6, parent) {
  setObjectName("windowRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(8);

  const QPixmap icon = windowIconPixmap(window.iconBase64, 24, 4);
  QLabel* iconLabel =
      icon.isNull() ? viewStyle::makeSymbolLabel("macwindow", 24, viewStyle::secondary(), "generic")
                    : new QLabel;
  if (!icon.isNull()) {
    iconLabel->setFixedSize(24, 24);
    iconLabel->setPixmap(icon);
    iconLabel->setProperty("tint", QString("application"));
  }
  iconLabel->setObjectName("windowIcon");
  row->addWidget(iconLabel);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  QLabel* title = viewStyle::makeLabel(QString::fromStdString(window.title), TextSize::caption);
  title->setObjectName("windowTitle");
  lines->addWidget(title);
  QLabel* detail =
      viewStyle::makeLabel(QString::fromStdString(window.processName) +
                               QString(" - %1x%2").arg(window.width).arg(window.height),
                           TextSize::smallCaption, viewStyle::secondary());
  detail->setObjectName("windowDetail");
  lines->addWidget(detail);
  // One line each: a long title is cut at the row's edge instead of widening the list.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addLayout(lines, 1);
}

}  // namespace orvalith
