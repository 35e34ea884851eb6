/*
 * Looks up the five tray functions by name at run time and hands out one shared table of them, or
 * null when the library or a single symbol is missing.
 */
#include "platform/desktop/linux/AppIndicatorLibrary.h"

#include "base/SharedLibrary.h"

#include <cstdio>
#include <string>

namespace wenmar::platform::linux_ {

const AppIndicatorLibrary* appIndicatorLibrary() {
    // The initialiser runs once, so a failed load is remembered too: later calls return the same
    // null without trying or printing again.
    static const AppIndicatorLibrary* const library = []() -> const AppIndicatorLibrary* {
        static AppIndicatorLibrary f;
        std::string error;
        // Static, so that the handle outlives the lambda: the pointers bound into f lead into this
        // library.
        static auto lib = base::SharedLibrary::open("libayatana-appindicator3.so.1", error);
        const bool ok = lib && lib->bind(f.indicator_new, "app_indicator_new", error) &&
                        lib->bind(f.set_menu, "app_indicator_set_menu", error) &&
                        lib->bind(f.set_status, "app_indicator_set_status", error) &&
                        lib->bind(f.set_title, "app_indicator_set_title", error) &&
                        lib->bind(f.set_label, "app_indicator_set_label", error);
        if (!ok) {
            std::fprintf(stderr, "wenmar: the tray library cannot be loaded (%s): no status item\n", error.c_str());
            return nullptr;
        }
        return &f;
    }();
    return library;
}

}  // namespace wenmar::platform::linux_
