#pragma once
#include <string>

namespace wenmar::platform {

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual void setState(bool on) = 0;
    virtual bool state() const = 0;
};

}  // namespace wenmar::platform
