/*
 * Reads the mouse pointer from the X server and gives it in our coordinates, with whether one of
 * the first three buttons is down.
 */
#include "platform/desktop/linux/X11Pointer.h"

#include "platform/desktop/linux/ScreenSpace.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace wenmar::platform::linux_ {

Pointer::State X11Pointer::state() const {
    // Returned unchanged when the display isn't X11 or the query fails: a point far off any
    // screen, no button held.
    State s{-1e9, -1e9, false};
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return s;
    Display* x = GDK_DISPLAY_XDISPLAY(d);
    ::Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask)) return s;
    // X answers in device pixels; GDK's frames, and so all of ours, are logical.
    int scale = 1;
    if (GdkScreen* screen = gdk_display_get_default_screen(d))
        if (GdkWindow* r = gdk_screen_get_root_window(screen)) scale = std::max(1, gdk_window_get_scale_factor(r));
    // At scale 2, device pixel (3000, 1000) becomes (1500, 500) before y is flipped.
    Rect p = ScreenSpace::fromDesktop({double(rx) / scale, double(ry) / scale, 0, 0});
    s.x = p.x;
    s.y = p.y;
    s.anyButton = (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
    return s;
}

}  // namespace wenmar::platform::linux_
