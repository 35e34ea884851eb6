/*
 * Carries out menu actions on one window, on every panel or on the app itself. perform first
 * settles which window is meant, then handles the application and window actions in its switch.
 * What the switch leaves over is looked up as a WebKit editing command and sent to the web view
 * inside that window.
 */
#include "platform/desktop/linux/StandardActions.h"

#include "platform/desktop/linux/GtkPanel.h"

#include <webkit2/webkit2.h>

namespace wenmar::platform::linux_ {
namespace {
// The editing commands go to the page: the accelerator took the key before it.
const char* editingCommand(StandardAction a) {
    switch (a) {
        case StandardAction::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case StandardAction::Cut: return WEBKIT_EDITING_COMMAND_CUT;
        case StandardAction::Copy: return WEBKIT_EDITING_COMMAND_COPY;
        case StandardAction::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case StandardAction::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default: return nullptr;
    }
}
}  // namespace

void StandardActions::perform(StandardAction action, GtkWindow* window) {
    // This can still leave window null when no panel is visible, so the window cases below test it
    // again.
    if (!window) window = GtkPanel::newestVisible();
    switch (action) {
        case StandardAction::About:
            gtk_show_about_dialog(window, "program-name", "Wenmar", "version", "2.0", nullptr);
            return;
        // Hide and UnhideAll act on every live panel, whichever window the key went to.
        case StandardAction::Hide: GtkPanel::iconifyAll(true); return;
        case StandardAction::UnhideAll: GtkPanel::iconifyAll(false); return;
        case StandardAction::HideOthers: return;  // other applications' windows are not ours to hide
        case StandardAction::Terminate: app_.terminate(); return;
        case StandardAction::Miniaturize:
            if (window) gtk_window_iconify(window);
            return;
        case StandardAction::Zoom:
            if (window) {
                if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
                else gtk_window_maximize(window);
            }
            return;
        default: break;
    }
    // Only a web view that is the window's direct child gets the command; with any other content
    // the action does nothing.
    if (const char* command = editingCommand(action); command && window)
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window)); child && WEBKIT_IS_WEB_VIEW(child))
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(child), command);
}

}  // namespace wenmar::platform::linux_
