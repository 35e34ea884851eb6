#pragma once
#include "platform/desktop/Alerts.h"

namespace wenmar::platform::linux_ {

class GtkAlerts final : public Alerts {
public:
    void runModal(const std::string& message, const std::string& informative) override;

    // Ends every open alert and every later one at once: the app is ending, and a
    // modal loop would otherwise hold it until the user presses OK.
    static void dismissAll();
};

}  // namespace wenmar::platform::linux_
