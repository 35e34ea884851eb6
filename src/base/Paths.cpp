#include "base/Paths.h"

#include <glib.h>

#include <system_error>

namespace wenmar::base::paths {
namespace {
std::filesystem::path fromEnv(const char* var, const char* fallbackUnderHome) {
    const char* v = g_getenv(var);
    // The XDG rules ignore relative values.
    if (v && *v == '/') return v;
    return std::filesystem::path(g_get_home_dir()) / fallbackUnderHome;
}
}  // namespace

std::filesystem::path appSupport() { return fromEnv("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path config() { return fromEnv("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path videos() {
    // GLib caches the user-dirs file; read it afresh so a changed HOME is honoured.
    g_reload_user_special_dirs_cache();
    const char* v = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    if (v && *v) return v;
    return std::filesystem::path(g_get_home_dir()) / "Videos";
}

std::filesystem::path temp() { return g_get_tmp_dir(); }

std::filesystem::path executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace wenmar::base::paths
