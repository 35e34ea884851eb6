/*
 * Shows a warning with a single OK button and blocks until it is dismissed. gtk_dialog_run spins a
 * nested main loop, so timers and other sources can still fire before runModal returns.
 */
#include "platform/desktop/linux/GtkAlerts.h"

#include <gtk/gtk.h>

namespace wenmar::platform::linux_ {

void GtkAlerts::runModal(const std::string& message, const std::string& informative) {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                          message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), message.c_str());
    if (!informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", informative.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

}  // namespace wenmar::platform::linux_
