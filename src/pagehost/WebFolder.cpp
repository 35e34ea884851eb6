/*
 * Picks the folder the pages are served from by looking for an index.html in a list of places. The
 * overload without arguments gathers this run's places, lets developmentWebFolder decide whether
 * the source tree may join them, and passes them on. The other overload turns them into candidates
 * in order of preference and returns the first hit, so reordering the pushes changes which folder
 * wins.
 */
#include "pagehost/WebFolder.h"

#include "base/Paths.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#ifndef WENMAR_DEV_WEB
#define WENMAR_DEV_WEB ""
#endif
#ifndef WENMAR_BUILD_DIR
#define WENMAR_BUILD_DIR ""
#endif

namespace wenmar::pagehost {

std::optional<std::filesystem::path> findWebFolder(const WebFolderPlaces& places) {
    std::vector<std::filesystem::path> candidates;
    if (places.environment && !places.environment->empty()) candidates.emplace_back(*places.environment);
    if (!places.executableFolder.empty()) {
        // An installed app: <prefix>/bin/wenmar finds <prefix>/share/wenmar/web.
        candidates.push_back(places.executableFolder / ".." / "share" / "wenmar" / "web");
        candidates.push_back(places.executableFolder / "web");
    }
    if (!places.developmentFolder.empty()) candidates.push_back(places.developmentFolder);
    for (const auto& c : candidates) {
        std::error_code ec;
        // A plain existence test: a relative KIVO_WEB resolves against the working folder.
        if (std::filesystem::exists(c / "index.html", ec)) return c;
    }
    return std::nullopt;
}

std::filesystem::path developmentWebFolder(const std::filesystem::path& executableFolder) {
    std::error_code ec;
    // equivalent compares the folders on disk, not their spelling, so a link to the build folder
    // matches. With ec, a missing path counts as no match instead of throwing.
    if (executableFolder.empty() || !std::filesystem::equivalent(executableFolder, WENMAR_BUILD_DIR, ec)) return {};
    return WENMAR_DEV_WEB;
}

std::optional<std::filesystem::path> findWebFolder() {
    WebFolderPlaces places;
    if (const char* env = std::getenv("KIVO_WEB")) places.environment = env;
    places.executableFolder = base::paths::executableFolder();
    places.developmentFolder = developmentWebFolder(places.executableFolder);
    return findWebFolder(places);
}

}  // namespace wenmar::pagehost
