/*
 * Copies GLib's random UUID string, frees the original with g_free and upper-cases the copy.
 */
#include "base/Uuid.h"

#include <glib.h>

#include <cctype>

namespace wenmar::base {

std::string newUuid() {
    gchar* u = g_uuid_string_random();
    std::string s(u);
    g_free(u);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace wenmar::base
