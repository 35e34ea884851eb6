/*
 * Answers questions about monitors and compositing from GDK's default display and screen. Monitor
 * rectangles pass through ScreenSpace, so callers get them in the program's own coordinates and
 * not GDK's. Nothing is cached: each query asks GDK again, and without a display it yields an
 * empty list, no screen or false. Only the compositing handlers are kept, in a Watch that is made
 * on first use.
 */
#include "platform/desktop/linux/GdkScreens.h"

#include "platform/desktop/linux/ScreenSpace.h"

#include <gdk/gdk.h>

#include <vector>

namespace wenmar::platform::linux_ {
namespace {
Screen screenOf(GdkMonitor* m) {
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    auto conv = [](const GdkRectangle& r) {
        return ScreenSpace::fromDesktop({double(r.x), double(r.y), double(r.width), double(r.height)});
    };
    return {conv(g), conv(w)};
}
}  // namespace

std::vector<Screen> GdkScreens::screens() const {
    std::vector<Screen> out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(d);
    // The primary monitor goes first and the loop skips it: with monitor 1 of 0 to 2 primary, the
    // order is 1, 0, 2. With no primary, m never equals null, so all are listed in GDK's order.
    if (primary) out.push_back(screenOf(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        if (m != primary) out.push_back(screenOf(m));
    }
    return out;
}

std::optional<Screen> GdkScreens::mainScreen() const {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // A display may name no primary monitor; the first one then stands in.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    return screenOf(m);
}

// The screen's "composited-changed" signal, connected once GDK is up (on first use).
struct GdkScreens::Watch {
    GdkScreen* screen = nullptr;
    gulong signal = 0;
    std::vector<std::function<void()>> handlers;

    // Disconnects before dropping the reference, because the signal carries this object's address
    // and must not fire after it is gone.
    ~Watch() {
        if (screen && signal) g_signal_handler_disconnect(screen, signal);
        if (screen) g_object_unref(screen);
    }
    static void changed(GdkScreen*, gpointer data) {
        // A handler may add another: run over a copy.
        auto handlers = static_cast<Watch*>(data)->handlers;
        for (auto& h : handlers) h();
    }
};

// Defined here because unique_ptr needs the complete Watch to destroy it, and the header only
// declares it.
GdkScreens::GdkScreens() = default;
GdkScreens::~GdkScreens() = default;

bool GdkScreens::composited() const {
    GdkScreen* s = gdk_screen_get_default();
    return s && gdk_screen_is_composited(s);
}

void GdkScreens::onCompositedChanged(std::function<void()> handler) {
    if (!watch_) {
        GdkScreen* s = gdk_screen_get_default();
        if (!s) return;
        watch_ = std::make_unique<Watch>();
        watch_->screen = GDK_SCREEN(g_object_ref(s));
        // One connection serves all handlers. The address passed stays valid because the Watch
        // lives on the heap and is not replaced once made.
        watch_->signal = g_signal_connect(s, "composited-changed", G_CALLBACK(Watch::changed), watch_.get());
    }
    watch_->handlers.push_back(std::move(handler));
}

}  // namespace wenmar::platform::linux_
