#pragma once
#include <libayatana-appindicator/app-indicator.h>

namespace wenmar::platform::linux_ {

// Ayatana AppIndicator's functions, from the library opened when the first status item
// is made: it and its menu-export libraries stay out of the program's start. Null when
// it cannot be opened, which is said once on standard error. Main thread.
struct AppIndicatorLibrary {
    decltype(&app_indicator_new) indicator_new;
    decltype(&app_indicator_set_menu) set_menu;
    decltype(&app_indicator_set_status) set_status;
    decltype(&app_indicator_set_title) set_title;
    decltype(&app_indicator_set_label) set_label;
};
const AppIndicatorLibrary* appIndicatorLibrary();

}  // namespace wenmar::platform::linux_
