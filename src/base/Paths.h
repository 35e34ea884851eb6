#pragma once
#include <filesystem>

namespace wenmar::base::paths {

// The user's application-support folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path appSupport();
// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path config();
// The user's videos folder (XDG), else ~/Videos.
std::filesystem::path videos();
// The user's temporary folder.
std::filesystem::path temp();
// The folder that holds the running executable.
std::filesystem::path executableFolder();

}  // namespace wenmar::base::paths
