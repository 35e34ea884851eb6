#pragma once
#include <functional>
#include <memory>

namespace wenmar::platform {

class Window;

// One input event seen by a monitor.
struct InputEvent {
    enum class Kind { Scroll, LeftMouseDown } kind = Kind::Scroll;
    double deltaX = 0, deltaY = 0;  // scrolling deltas
    bool precise = false;           // pixel deltas from a touchpad, not wheel lines
    bool inverted = false;          // natural scrolling: direction inverted from the device
    bool momentum = false;          // the glide after the fingers lift
    bool began = false;             // a new gesture starts with this event
    bool option = false;            // the Option (Alt) key is held
    Window* window = nullptr;       // our window the event is for; none for other applications
};

// Removes its monitor when dropped.
class MonitorToken {
public:
    virtual ~MonitorToken() = default;
};

class EventMonitors {
public:
    virtual ~EventMonitors() = default;
    // Scroll events bound for other applications; seen, never changed or swallowed.
    virtual std::unique_ptr<MonitorToken> addGlobalScrollMonitor(std::function<void(const InputEvent&)> handler) = 0;
    // Scroll and left-mouse-down events of this application; the handler answers
    // true to let the event through, false to swallow it.
    virtual std::unique_ptr<MonitorToken> addLocalMonitor(std::function<bool(const InputEvent&)> handler) = 0;
};

}  // namespace wenmar::platform
