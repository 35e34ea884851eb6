#pragma once
#include "platform/desktop/EventMonitors.h"
#include "platform/Platform.h"

namespace wenmar::shell {

class AppDelegate;

// Scrolling over her: sideways strokes walk her a step, up and down zoom, with
// Option raise or lower her. The global monitor keeps a sideways gesture walking
// after the window has turned click-through under the pointer.
class ScrollGestures {
public:
    ScrollGestures(AppDelegate& delegate, const platform::Platform& platform) : d_(delegate), p_(platform) {}

    // The local monitor: true lets the event through, false swallows it.
    bool local(const platform::InputEvent& e);
    // The global monitor: scrolls bound for other applications.
    void global(const platform::InputEvent& e);
    // One scroll event over the float window.
    void scrolled(const platform::InputEvent& e);

    // Sideways and up-and-down values of a scroll event.
    static double horizontal(const platform::InputEvent& e);
    static double vertical(const platform::InputEvent& e);

private:
    void walk(double h);
    AppDelegate& d_;
    const platform::Platform& p_;
};

}  // namespace wenmar::shell
