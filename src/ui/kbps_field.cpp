/*
 * Provides a kbps entry row and the hint texts for the bit rate fields. showValue writes a
 * locale-formatted number unless the user is editing. commit parses the text back with the same
 * locale, passes it to the caller's setter, and shows or hides the hint by the outcome.
 */
#include "ui/kbps_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include "settings/orvalith_settings.h"
#include "ui/view_style.h"

namespace orvalith {

namespace {

QString rangeHint(std::uint32_t min, std::uint32_t max) {
  // Both bounds are locale-formatted, the same way showValue writes numbers.
  return QStringLiteral("Enter %1–%2").arg(QLocale().toString(min), QLocale().toString(max));
}

}  // namespace

KbpsField::KbpsField(const QString& name, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  hint_ = viewStyle::makeLabel({}, viewStyle::TextSize::smallCaption, viewStyle::orange());
  hint_->setObjectName(name + "Hint");
  hint_->hide();
  row->addWidget(hint_);
  edit_ = new QLineEdit;
  edit_->setObjectName(name);
  edit_->setPlaceholderText("kbps");
  edit_->setFixedWidth(80);
  edit_->setAlignment(Qt::AlignRight);
  row->addWidget(edit_);
  auto* unit = new QLabel("kbps");
  unit->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(unit);
}

void KbpsField::commit(const std::function<bool(std::uint64_t)>& store, const QString& hint) {
  bool ok = false;
  // Parsing with the same QLocale as showValue accepts the grouped form it writes. For text that
  // is not a number, ok is false and store is never called.
  const qulonglong value = QLocale().toULongLong(edit_->text().trimmed(), &ok);
  // Cleared before store runs, so a refresh that storing brings about is not held back by
  // showValue's editing check.
  edit_->setModified(false);
  const bool accepted = ok && store(value);
  hint_->setText(hint);
  hint_->setVisible(!accepted);
  edit_->setAccessibleDescription(accepted ? QString() : hint);
}

void KbpsField::showValue(std::uint32_t kbps) {
  if (edit_->hasFocus() && edit_->isModified()) return;
  // Setting the text also marks the field unedited.
  edit_->setText(QLocale().toString(kbps));
}

QString targetBitrateHint() { return rangeHint(kMinBitrateKbps, kMaxBitrateKbps); }

QString maxBitrateHint(const OrvalithSettings& settings) {
  // The hint's lower bound is the current target bit rate rather than the global minimum.
  return rangeHint(settings.targetBitrate(), kMaxBitrateKbps);
}

}  // namespace orvalith
