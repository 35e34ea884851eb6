/*
 * Opens URLs with the desktop's default handler and shows a file through the file manager's D-Bus
 * interface. If that call brings no reply, reveal falls back to opening the file's parent folder
 * by its URI.
 */
#include "platform/desktop/linux/GioWorkspace.h"

#include <gio/gio.h>

#include <filesystem>

namespace wenmar::platform::linux_ {

bool GioWorkspace::openURL(const std::string& url) {
    if (url.empty()) return false;
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok;
}

void GioWorkspace::reveal(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    bool shown = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        const gchar* uris[] = {uri, nullptr};
        // Blocks the caller for at most 2000 ms; with NO_AUTO_START the call fails instead of
        // launching a service when nothing owns the name.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            nullptr);
        if (reply) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (!shown) {
        GFile* folder = g_file_new_for_path(std::filesystem::path(path).parent_path().c_str());
        char* folderUri = g_file_get_uri(folder);
        openURL(folderUri);
        g_free(folderUri);
        g_object_unref(folder);
    }
}

}  // namespace wenmar::platform::linux_
