#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace wenmar::pagehost {

// The places the page folder may be, in the order they are tried.
struct WebFolderPlaces {
    std::optional<std::string> environment;  // the value of KIVO_WEB, if set
    std::filesystem::path executableFolder;  // the folder of the running program
    std::filesystem::path developmentFolder; // the source tree's page folder (empty: none)
};

// The first candidate holding an "index.html", exactly as it was built; nothing if none.
std::optional<std::filesystem::path> findWebFolder(const WebFolderPlaces& places);

// The same with the places of this run.
std::optional<std::filesystem::path> findWebFolder();

// The source tree's page folder, fixed when the program is built. Only the program
// in its build tree tries it (empty otherwise): an installed or copied one does not.
std::filesystem::path developmentWebFolder(const std::filesystem::path& executableFolder);

}  // namespace wenmar::pagehost
