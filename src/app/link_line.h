#pragma once

#include <string>

#include "engine/link_report.h"

namespace orvalith {

// The one line the dashboard and the tray panel show for the video link, e.g.
// "Link 7.6 Mbit/s · video 6.0 of 20 Mbit/s", "Link 7.6 Mbit/s · video 20 Mbit/s (fixed)" or
// "Link measuring… · video 20 of 20 Mbit/s". Rates below 10 Mbit/s carry one decimal, below
// 1 Mbit/s they are given in kbit/s. UTF-8.
std::string linkLine(const LinkReport& report);

}  // namespace orvalith
