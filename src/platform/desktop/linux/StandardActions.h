#pragma once
#include "platform/desktop/App.h"
#include "platform/desktop/Menu.h"

#include <gtk/gtk.h>

namespace wenmar::platform::linux_ {

// The platform's own menu actions, carried out on our windows. window is the window
// a key went to, or none (then the newest visible one of ours).
class StandardActions {
public:
    explicit StandardActions(App& app) : app_(app) {}
    void perform(StandardAction action, GtkWindow* window);

private:
    App& app_;
};

}  // namespace wenmar::platform::linux_
