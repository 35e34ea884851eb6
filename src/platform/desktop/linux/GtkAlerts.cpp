/*
 * Shows modal GTK warnings and keeps a list of those now open, shared by the whole process, so
 * that dismissAll can end them from inside their nested loops. Once it has run, the ending flag
 * stays set and runModal returns without showing anything.
 */
#include "platform/desktop/linux/GtkAlerts.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace wenmar::platform::linux_ {
namespace {
struct Open {
    std::vector<GtkDialog*> dialogs;
    bool ending = false;
};
Open& open() {
    static Open o;
    return o;
}
}  // namespace

void GtkAlerts::runModal(const std::string& message, const std::string& informative) {
    if (open().ending) return;
    // The text goes in through "%s", so a percent sign in a message is not read as a format.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                          message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), message.c_str());
    if (!informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", informative.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    open().dialogs.push_back(GTK_DIALOG(d));
    gtk_dialog_run(GTK_DIALOG(d));
    // Taken off the list before it is destroyed, so dismissAll never meets a dead dialog.
    std::erase(open().dialogs, GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

void GtkAlerts::dismissAll() {
    open().ending = true;
    // A response ends gtk_dialog_run's own loop, which gtk_main_quit does not reach.
    auto dialogs = open().dialogs;
    for (GtkDialog* d : dialogs) gtk_dialog_response(d, GTK_RESPONSE_NONE);
}

}  // namespace wenmar::platform::linux_
