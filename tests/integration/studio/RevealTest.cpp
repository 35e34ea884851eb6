// A saved movie is shown through the desktop's file manager: FileManager1's ShowItems on the
// session bus, answered here by a stand-in service on a connection and thread of its own.
#include "platform/desktop/linux/GioWorkspace.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ShowItems takes an array of strings and one string and returns nothing. GDBus checks the
// arguments of an incoming call against this description before the handler runs, so the "(as&s)"
// format used to unpack them has to stay in step with it.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

// The service runs its own main context on its own thread, so ShowItems is answered while the test
// thread is busy in reveal() and iterates no loop. Results cross back through shown_, under mu_.
class FileManager {
public:
    FileManager() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mu_);
        // The predicate covers a notification sent before the wait began. After 20 seconds state_
        // may still be 0, which ready() reports as false, just like a failure.
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return state_ != 0; });
    }
    ~FileManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ready() {
        std::lock_guard lock(mu_);
        return state_ == 1;
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mu_);
        return shown_;
    }

private:
    void run() {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers calls on a registered object to the context that was thread-default when
        // it was registered, so this push must come before the registration below.
        g_main_context_push_thread_default(ctx);
        GDBusConnection* bus = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A connection opened from the address is private to this object, unlike the shared one
        // from g_bus_get_sync, so closing it at the end disturbs no other user of the bus in this
        // process.
        if (address)
            bus = g_dbus_connection_new_for_address_sync(
                address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        g_free(address);
        bool ok = false;
        if (bus) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* call, gpointer self) {
                    auto* fm = static_cast<FileManager*>(self);
                    GVariantIter* it = nullptr;
                    const gchar* startup = nullptr;
                    // The array arrives as an iterator that has to be freed, while "&s" lends a
                    // pointer into params. The URIs below are lent the same way, and shown_ keeps
                    // copies of them.
                    g_variant_get(params, "(as&s)", &it, &startup);
                    const gchar* uri = nullptr;
                    while (g_variant_iter_next(it, "&s", &uri)) {
                        std::lock_guard lock(fm->mu_);
                        fm->shown_.push_back(uri);
                    }
                    g_variant_iter_free(it);
                    // The reply goes out after the URIs are stored, so a caller that waits for it
                    // finds them in shown().
                    g_dbus_method_invocation_return_value(call, nullptr);
                },
                nullptr, nullptr, {}};
            // The object is registered before the name is requested; otherwise a call could reach
            // the name while nothing answers at the path.
            guint reg = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 answer = 0;
            if (r) {
                g_variant_get(r, "(u)", &answer);
                g_variant_unref(r);
            }
            // Where a desktop's own file manager holds the name, the bus answers 3 instead of 1. A
            // failed call leaves 0. Either way the test is skipped.
            ok = reg != 0 && answer == 1;  // primary owner
            g_dbus_node_info_unref(info);
        }
        loop_ = g_main_loop_new(ctx, FALSE);
        {
            std::lock_guard lock(mu_);
            state_ = ok ? 1 : 2;
        }
        cv_.notify_all();
        if (ok) g_main_loop_run(loop_);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    // 0 while starting, 1 when serving, 2 when setup failed; guarded by mu_.
    int state_ = 0;
    GMainLoop* loop_ = nullptr;
    std::vector<std::string> shown_;
};

}  // namespace

TEST(Reveal, TheSavedMovieIsShownByTheFileManager) {
    FileManager fm;
    if (!fm.ready()) GTEST_SKIP() << "no session bus, or FileManager1 is taken";
    wenmar::platform::linux_::GioWorkspace workspace;
    workspace.reveal("/home/someone/Videos/Wenmar/Wenmar 2026-12-19 15.43.09.mp4");
    EXPECT_EQ(fm.shown(),
              std::vector<std::string>{"file:///home/someone/Videos/Wenmar/Wenmar%202026-12-19%2015.43.09.mp4"});
}
