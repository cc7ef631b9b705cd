#include "ui/streaming_settings_view.h"

#include <QVBoxLayout>

#include "ui/app_state_model.h"

namespace orvalith {

StreamingSettingsView::StreamingSettingsView(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {}

StreamingSettingsView::QualityPreset StreamingSettingsView::detectPreset(std::uint32_t kbps) {
  switch (kbps) {
    case 10000: return QualityPreset::low;
    case 20000: return QualityPreset::medium;
    case 50000: return QualityPreset::high;
    case 100000: return QualityPreset::ultra;
    default: return QualityPreset::custom;
  }
}

void StreamingSettingsView::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

}  // namespace orvalith
