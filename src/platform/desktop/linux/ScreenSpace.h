#pragma once
#include "platform/Geometry.h"

namespace wenmar::platform::linux_ {

// Converts between GDK's desktop coordinates (origin top left, y down) and ours
// (origin bottom left of the main screen, y up).
struct ScreenSpace {
    // The main monitor's geometry in desktop coordinates.
    static Rect mainGeometry();
    static Rect fromDesktop(const Rect& r);
    static Rect toDesktop(const Rect& r);
};

}  // namespace wenmar::platform::linux_
