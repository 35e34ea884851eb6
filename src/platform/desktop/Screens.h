#pragma once
#include "platform/Geometry.h"

#include <optional>
#include <vector>

namespace wenmar::platform {

struct Screen {
    Rect frame;         // the whole screen
    Rect visibleFrame;  // less panels and docks
};

class Screens {
public:
    virtual ~Screens() = default;
    virtual std::vector<Screen> screens() const = 0;
    // The screen with the keyboard focus (on Linux: the primary monitor), if any.
    virtual std::optional<Screen> mainScreen() const = 0;
};

}  // namespace wenmar::platform
