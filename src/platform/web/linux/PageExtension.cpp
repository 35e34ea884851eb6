/*
 * Finds the folder holding the web process module and hands it to a web context along with the
 * page origins. The folder is looked up once per process, and the origin list is shared by all
 * calls under a mutex.
 */
#include "platform/web/linux/PageExtension.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace wenmar::platform::linux_ {
namespace {
namespace fs = std::filesystem;

bool holdsModule(const fs::path& dir) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent instead of throwing.
    return fs::is_regular_file(dir / WENMAR_WEBEXT_NAME, ec);
}
}  // namespace

std::string PageExtension::folder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path installed = exe.parent_path() / WENMAR_WEBEXT_INSTALLED;
        if (holdsModule(installed)) return installed.lexically_normal().string();
    }
    if (holdsModule(WENMAR_WEBEXT_BUILT)) return WENMAR_WEBEXT_BUILT;
    return {};
}

bool PageExtension::install(WebKitWebContext* context, const std::string& pageOrigin) {
    static std::mutex mu;
    static std::vector<std::string> origins;
    static std::string dir = folder();
    static bool loaded = false;
    std::lock_guard lock(mu);
    if (dir.empty()) return false;
    if (!loaded) webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    loaded = true;
    if (!pageOrigin.empty()) origins.push_back(pageOrigin);
    std::vector<const char*> strv;
    for (const auto& o : origins) strv.push_back(o.c_str());
    strv.push_back(nullptr);
    // Each call replaces the data set before, so the list carries the earlier origins too.
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_strv(strv.data(), -1));
    return true;
}

}  // namespace wenmar::platform::linux_
