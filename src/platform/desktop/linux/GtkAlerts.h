/*
 * Declares the modal warning alert; the caller waits until it is dismissed.
 */
#pragma once
#include "platform/desktop/Alerts.h"

namespace wenmar::platform::linux_ {

class GtkAlerts final : public Alerts {
public:
    void runModal(const std::string& message, const std::string& informative) override;
};

}  // namespace wenmar::platform::linux_
