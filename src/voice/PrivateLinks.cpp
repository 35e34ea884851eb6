#include "voice/PrivateLinks.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace wenmar::voice {
namespace fs = std::filesystem;
namespace {

bool hasComma(const std::string& s) { return s.find(',') != std::string::npos; }

// A new private folder whose path holds no comma: in the user's runtime folder, else in
// the system's folder for temporary files.
fs::path makeFolder() {
    std::error_code ec;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path temporary = fs::temp_directory_path(ec);
    for (const fs::path& base : {runtime ? fs::path(runtime) : fs::path(), ec ? fs::path() : temporary}) {
        if (base.empty() || hasComma(base.string())) continue;
        std::string pattern = (base / "wenmar-voice-XXXXXX").string();
        if (mkdtemp(pattern.data())) return pattern;
    }
    return {};
}

}  // namespace

PrivateLinks::~PrivateLinks() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);  // removes the links, never what they point at
}

std::string PrivateLinks::commaFree(const fs::path& path) {
    const std::string text = path.string();
    if (!hasComma(text)) return text;
    if (folder_.empty()) folder_ = makeFolder();
    if (folder_.empty()) return {};
    std::string name = path.filename().string();
    for (char& c : name)
        if (c == ',') c = '_';
    // One folder per link keeps the file's own name, which a reader may look at.
    const fs::path place = folder_ / std::to_string(made_++);
    std::error_code ec;
    fs::create_directory(place, ec);
    if (ec) return {};
    const fs::path link = place / (name.empty() ? "file" : name);
    fs::create_symlink(fs::absolute(path, ec), link, ec);
    if (ec) return {};
    return link.string();
}

}  // namespace wenmar::voice
