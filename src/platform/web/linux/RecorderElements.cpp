#include "platform/web/linux/RecorderElements.h"

#include "base/Paths.h"

#include <gst/gst.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace wenmar::platform::linux_ {
namespace {
#if defined(WENMAR_GST_PLUGIN_DIR) && defined(WENMAR_GST_PLUGIN_INSTALLED)
constexpr const char* kPlugin = "libgstwenmarautovideoflip.so";

// Installed next to the program, else the build tree's.
std::filesystem::path pluginFolder() {
    std::error_code ec;
    auto installed = base::paths::executableFolder() / ".." / WENMAR_GST_PLUGIN_INSTALLED;
    if (std::filesystem::is_regular_file(installed / kPlugin, ec)) return installed.lexically_normal();
    std::filesystem::path built = WENMAR_GST_PLUGIN_DIR;
    if (std::filesystem::is_regular_file(built / kPlugin, ec)) return built;
    return {};
}
#endif
}  // namespace

void addRecorderElements() {
#if defined(WENMAR_GST_PLUGIN_DIR) && defined(WENMAR_GST_PLUGIN_INSTALLED)
    static bool done = false;
    if (done) return;
    done = true;
    // A GStreamer upgraded since the build brings the real element: ours stays out.
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    if (major > 1 || (major == 1 && minor >= 24)) return;
    auto folder = pluginFolder();
    if (folder.empty()) return;
    // GStreamer reads the versioned variable instead of the plain one when it is set.
    const char* name = std::getenv("GST_PLUGIN_PATH_1_0") ? "GST_PLUGIN_PATH_1_0" : "GST_PLUGIN_PATH";
    std::string value = folder.string();
    if (const char* old = std::getenv(name); old && *old) value += G_SEARCHPATH_SEPARATOR_S + std::string(old);
    setenv(name, value.c_str(), 1);
#endif
}

}  // namespace wenmar::platform::linux_
