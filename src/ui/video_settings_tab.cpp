#include "ui/video_settings_tab.h"

#include "ui/app_state_model.h"

namespace orvalith {

VideoSettingsTab::VideoSettingsTab(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {}

}  // namespace orvalith
