// Names of extra files the page asks for: a name that is taken is UTF-8 and names one
// file inside the cache folder, never a path out of it.
#include "base/Utf8.h"
#include "pages/PageStore.h"

#include <cstdlib>
#include <filesystem>

using namespace wenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto name = pages::PageStore::extraName(text);
    if (!name) return 0;
    if (!base::isUtf8(*name) || name->find('\0') != std::string::npos) std::abort();
    std::filesystem::path p(*name);
    if (p.filename() != p || p == "." || p == ".." || (std::filesystem::path("cache") / p).parent_path() != "cache")
        std::abort();
    return 0;
}
