#pragma once
#include "platform/desktop/EventMonitors.h"

#include <gdk/gdk.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace wenmar::platform::linux_ {

// The local monitor sees GDK's events before GTK does; the global one listens to the
// X server's raw wheel events on a connection of its own.
class GdkEventMonitors final : public EventMonitors {
public:
    explicit GdkEventMonitors(std::function<std::optional<bool>()> naturalScrolling);
    ~GdkEventMonitors() override;
    std::unique_ptr<MonitorToken> addGlobalScrollMonitor(std::function<void(const InputEvent&)> handler) override;
    std::unique_ptr<MonitorToken> addLocalMonitor(std::function<bool(const InputEvent&)> handler) override;

    // The event a GDK scroll becomes.
    static InputEvent scrollEvent(GdkScrollDirection direction, double dx, double dy, bool touchpad, unsigned state,
                                  bool natural);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace wenmar::platform::linux_
