#pragma once

namespace orvalith {

// Names the running QApplication ("Orvalith Host", 0.1.0, desktop entry "orvalith-host"), gives
// its windows the application's icon and lets the symbol icons come from the Adwaita theme when
// the desktop's own theme lacks them. Call after creating it.
void configureApplication();

}  // namespace orvalith
