#pragma once

namespace wenmar::platform {

// The mouse as it is now, wherever it is on the desktop.
class Pointer {
public:
    struct State {
        double x = 0, y = 0;  // screen coordinates (points, y up)
        bool anyButton = false;
    };
    virtual ~Pointer() = default;
    virtual State state() const = 0;
};

}  // namespace wenmar::platform
