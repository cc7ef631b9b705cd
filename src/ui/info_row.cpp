/*
 * A label and a value on one line, the value pushed to the right by a stretch. The value uses the
 * system fixed-width font and the placeholder colour, can be selected with the mouse, and can be
 * replaced later through setValue.
 */
#include "ui/info_row.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>

namespace orvalith {

InfoRow::InfoRow(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->addWidget(new QLabel(label));
  row->addStretch(1);
  value_ = new QLabel(value);
  value_->setObjectName("infoValue");
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The fixed font takes this widget's point size, so the value matches the label's size.
  mono.setPointSizeF(font().pointSizeF());
  value_->setFont(mono);
  value_->setForegroundRole(QPalette::PlaceholderText);
  // Selectable by mouse so a GPU name or version can be copied but not edited.
  value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(value_);
}

void InfoRow::setValue(const QString& value) { value_->setText(value); }

QString InfoRow::value() const { return value_->text(); }

}  // namespace orvalith
