#pragma once
#include "platform/desktop/Menu.h"

#include <memory>
#include <string>

namespace wenmar::platform {

// An item of the desktop's status area (tray) with a menu of its own.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual Menu& menu() = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
};

}  // namespace wenmar::platform
