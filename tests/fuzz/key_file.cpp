// The key file as it may be found on disk: any bytes read as keys or as no keys, and a
// save afterwards leaves a file that reads back (one that did not read is set aside).
#include "ai/KeyStore.h"
#include "base/Files.h"
#include "base/Json.h"

#include <cstdlib>
#include <filesystem>

using namespace wenmar;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path home = [] {
        auto p = fs::temp_directory_path() / ("wenmar-fuzz-keys-" + std::to_string(getpid()));
        fs::create_directories(p / "Wenmar");
        setenv("XDG_DATA_HOME", p.c_str(), 1);
        return p;
    }();
    // Each run starts from this one file: a file that does not read is set aside, and
    // a hundred set aside make the store refuse to write over another.
    for (const auto& e : fs::directory_iterator(home / "Wenmar")) fs::remove(e.path());
    auto file = home / "Wenmar" / "keys.json";
    base::atomicWrite(file, std::string_view(reinterpret_cast<const char*>(data), size), 0600);
    {
        ai::KeyStore keys(nullptr, "fuzz");
        (void)keys.loadKey("openai");
        keys.saveKey("sk-new", "claude");
    }
    ai::KeyStore again(nullptr, "fuzz");
    if (again.loadKey("claude") != std::optional<std::string>("sk-new")) std::abort();
    return 0;
}
