#pragma once
#include "platform/Geometry.h"

#include <functional>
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
    // Whether a compositing manager runs: without one a transparent window is opaque.
    virtual bool composited() const = 0;
    // The handler runs on the main thread each time that changes.
    virtual void onCompositedChanged(std::function<void()> handler) = 0;
};

}  // namespace wenmar::platform
