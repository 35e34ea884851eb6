/*
 * Puts a menu in the desktop's tray through the function table that appIndicatorLibrary() loads.
 * Without that table no item is made; without a tray host the item is made all the same and only a
 * message is printed. Each item owns its indicator and the menu attached to it.
 */
#include "platform/desktop/linux/AppIndicatorStatusBar.h"

#include "platform/desktop/linux/AppIndicatorLibrary.h"
#include "platform/desktop/linux/GtkMenuBuilder.h"

#include <cstdio>

namespace wenmar::platform::linux_ {
namespace {

class IndicatorItem final : public StatusItem {
public:
    IndicatorItem(const AppIndicatorLibrary& lib, StandardActions& standard)
        : lib_(lib),
          indicator_(lib.indicator_new("wenmar", "face-smile", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
          menu_(gtk_menu_new(), standard) {
        // The body runs once indicator_ and menu_ both exist, and the menu is attached before the
        // status turns active, so the item doesn't show without one.
        lib_.set_menu(indicator_, GTK_MENU(menu_.widget()));
        lib_.set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    ~IndicatorItem() override {
        // Runs before menu_ is destroyed, so the indicator is hidden and released while its menu
        // still exists.
        lib_.set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    void setTitle(const std::string& title) override {
        lib_.set_title(indicator_, title.c_str());
        // The second text is the width guide; passing the title itself reserves just the room that
        // it needs.
        lib_.set_label(indicator_, title.c_str(), title.c_str());
    }
    Menu& menu() override { return menu_; }

private:
    const AppIndicatorLibrary& lib_;
    AppIndicator* indicator_;
    GtkMenuBuilder menu_;
};

}  // namespace

bool AppIndicatorStatusBar::watcherPresent() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Asks the bus daemon who owns the name, which doesn't start a host. The call blocks for at
    // most 2000 ms; on an error or timeout r is null and the answer stays false.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;  // four bytes, as the variant writes it
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return has != FALSE;
}

std::unique_ptr<StatusItem> AppIndicatorStatusBar::makeStatusItem() {
    const AppIndicatorLibrary* lib = appIndicatorLibrary();
    if (!lib) return nullptr;
    if (!watcherPresent())
        std::fprintf(stderr,
                     "wenmar: no tray host on the session bus (no StatusNotifierWatcher); the status menu appears "
                     "when one starts\n");
    return std::make_unique<IndicatorItem>(*lib, standard_);
}

}  // namespace wenmar::platform::linux_
