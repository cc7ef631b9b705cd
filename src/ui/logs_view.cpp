#include "ui/logs_view.h"

#include "ui/app_state_model.h"

namespace orvalith {

LogsView::LogsView(AppStateModel& model, QWidget* parent) : QWidget(parent), model_(model) {}

}  // namespace orvalith
