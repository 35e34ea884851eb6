/*
 * Carries named notifications between processes as D-Bus signals. observe() and post() both
 * translate the name with addressOf(), so sender and listener agree on path, interface and member;
 * without a connection or a valid address they do nothing. Subscriptions last until the
 * destructor.
 */
#include "platform/desktop/linux/DBusInstanceBus.h"

namespace wenmar::platform::linux_ {

DBusInstanceBus::DBusInstanceBus() { connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

DBusInstanceBus::~DBusInstanceBus() {
    if (!connection_) return;
    // Ends the subscriptions while the handlers they point to still exist.
    for (auto& [id, handler] : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

std::optional<DBusInstanceBus::Address> DBusInstanceBus::addressOf(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    Address a;
    a.interface = name.substr(0, dot);
    a.member = name.substr(dot + 1);
    a.path = "/" + name;
    for (char& c : a.path)
        if (c == '.') c = '/';
    // An interface name needs a dot of its own, so "a.b" fails (interface "a") while "a.b.c"
    // passes.
    if (!g_dbus_is_interface_name(a.interface.c_str()) || !g_dbus_is_member_name(a.member.c_str()) ||
        !g_variant_is_object_path(a.path.c_str()))
        return std::nullopt;
    return a;
}

void DBusInstanceBus::observe(const std::string& name, Handler handler) {
    auto a = addressOf(name);
    if (!connection_ || !a) return;
    // On the heap, the handler keeps its address when subscriptions_ grows; the callback holds
    // that raw address.
    auto box = std::make_unique<Handler>(std::move(handler));
    guint id = g_dbus_connection_signal_subscribe(
        connection_, nullptr, a->interface.c_str(), a->member.c_str(), a->path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           gpointer data) {
            std::optional<std::string> object;
            // A signal with other arguments, or none, still reaches the handler, with an absent
            // object.
            if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
                const gchar* s = nullptr;
                // "&s" only borrows the text from params; the assignment below copies it.
                g_variant_get(params, "(&s)", &s);
                object = s;
            }
            (*static_cast<Handler*>(data))(object);
        },
        box.get(), nullptr);
    subscriptions_.emplace_back(id, std::move(box));
}

void DBusInstanceBus::post(const std::string& name, const std::optional<std::string>& object) {
    auto a = addressOf(name);
    if (!connection_ || !a) return;
    // The new variant is floating and the emit call takes it over, so no unref follows.
    GVariant* params = object ? g_variant_new("(s)", object->c_str()) : nullptr;
    g_dbus_connection_emit_signal(connection_, nullptr, a->path.c_str(), a->interface.c_str(), a->member.c_str(),
                                  params, nullptr);
    // Delivered at once: older instances must hear it even if this one ends soon.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

}  // namespace wenmar::platform::linux_
