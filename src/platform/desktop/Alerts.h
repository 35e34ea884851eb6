#pragma once
#include <string>

namespace wenmar::platform {

class Alerts {
public:
    virtual ~Alerts() = default;
    // A modal alert with one default button; returns when it is dismissed.
    virtual void runModal(const std::string& message, const std::string& informative) = 0;
};

}  // namespace wenmar::platform
