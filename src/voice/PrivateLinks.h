#pragma once
#include <filesystem>
#include <string>

namespace wenmar::voice {

// Paths without commas for files whose own paths hold one: sherpa-onnx splits some of its
// path fields at commas. Each such file is reached through a symbolic link in a private
// folder (mode 0700) that lives as long as this object.
class PrivateLinks {
public:
    PrivateLinks() = default;
    ~PrivateLinks();
    PrivateLinks(const PrivateLinks&) = delete;
    PrivateLinks& operator=(const PrivateLinks&) = delete;

    // The path itself when it holds no comma (or is empty); else a link to it, or empty
    // when no link can be made.
    std::string commaFree(const std::filesystem::path& path);

private:
    std::filesystem::path folder_;
    int made_ = 0;
};

}  // namespace wenmar::voice
