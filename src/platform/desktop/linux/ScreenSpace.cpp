/*
 * Flips the y axis between GDK's desktop coordinates and our bottom-left ones. The main monitor's
 * geometry is read afresh for each conversion, so the two directions undo each other only while
 * the monitor layout stays the same.
 */
#include "platform/desktop/linux/ScreenSpace.h"

#include <gdk/gdk.h>

namespace wenmar::platform::linux_ {

Rect ScreenSpace::mainGeometry() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {0, 0, 1440, 900};
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return {0, 0, 1440, 900};
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    return {double(g.x), double(g.y), double(g.width), double(g.height)};
}

Rect ScreenSpace::fromDesktop(const Rect& r) {
    Rect m = mainGeometry();
    // With the fallback 1440x900 screen, y 100 and height 200 give 900 - 300 = 600.
    return {r.x - m.x, (m.y + m.height) - (r.y + r.height), r.width, r.height};
}

Rect ScreenSpace::toDesktop(const Rect& r) {
    Rect m = mainGeometry();
    return {r.x + m.x, m.y + m.height - r.y - r.height, r.width, r.height};
}

}  // namespace wenmar::platform::linux_
