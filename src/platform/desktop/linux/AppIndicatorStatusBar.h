#pragma once
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/linux/StandardActions.h"

namespace wenmar::platform::linux_ {

// Status items on AppIndicator (Ayatana): shown by any tray host that implements
// the StatusNotifierItem protocol; the menu is exported over D-Bus (dbusmenu).
class AppIndicatorStatusBar final : public StatusBar {
public:
    explicit AppIndicatorStatusBar(StandardActions& standard) : standard_(standard) {}
    std::unique_ptr<StatusItem> makeStatusItem() override;

    // Whether a tray host's watcher is on the session bus now.
    static bool watcherPresent();

private:
    StandardActions& standard_;
};

}  // namespace wenmar::platform::linux_
