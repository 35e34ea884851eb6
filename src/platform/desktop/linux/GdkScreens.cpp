/*
 * Describes the desktop's monitors as Screen values, each pairing the full geometry with the work
 * area, both put through ScreenSpace::fromDesktop. Without a default display the list is empty and
 * there is no main screen.
 */
#include "platform/desktop/linux/GdkScreens.h"

#include "platform/desktop/linux/ScreenSpace.h"

#include <gdk/gdk.h>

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
    if (primary) out.push_back(screenOf(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        // The primary monitor already went in first; if none is designated, primary is null and
        // all are added in GDK's order.
        if (m != primary) out.push_back(screenOf(m));
    }
    return out;
}

std::optional<Screen> GdkScreens::mainScreen() const {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // With no primary designated, monitor 0 stands in, matching the first entry of screens().
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    return screenOf(m);
}

}  // namespace wenmar::platform::linux_
