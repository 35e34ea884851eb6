/*
 * Finds the shared library of a service module, checks its abi and remembers the outcome by name.
 * The header's load() passes the abi it was compiled with to open(), which does the search and the
 * loading under one lock.
 */
#include "platform/linux/ModuleLoader.h"

#include "base/Paths.h"
#include "base/SharedLibrary.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace wenmar::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// The table lies inside the library, so both are kept in one record and last equally long.
struct Opened {
    std::optional<base::SharedLibrary> library;
    const void* table = nullptr;
};

// The first word of every table is its abi.
const void* entryTable(const base::SharedLibrary& library, const std::string& name, int abi, std::string& error) {
    using Entry = const void* ();
    Entry* entry = nullptr;
    if (!library.bind(entry, ("wenmar_" + name + "_module").c_str(), error)) return nullptr;
    const void* table = entry();
    // Nothing but the leading int is read until it matches, since another build may lay out the
    // rest differently.
    if (!table || *static_cast<const int*>(table) != abi) {
        error = "built for another version of the program";
        return nullptr;
    }
    return table;
}

}  // namespace

const void* ModuleLoader::open(const std::string& name, int abi) {
    static std::mutex mu;
    static std::map<std::string, Opened> opened;
    std::lock_guard lock(mu);
    // The record is made before loading is tried, so a failure leaves a null table behind, and
    // later calls return that without another attempt or report.
    auto [it, fresh] = opened.try_emplace(name);
    if (!fresh) return it->second.table;

    const fs::path file = "wenmar-" + name + ".so";
    const fs::path here = base::paths::executableFolder();
    std::vector<fs::path> places{here / file, here / ".." / WENMAR_INSTALL_LIBDIR / "wenmar" / file};
    std::string error = "not found beside the program";
    for (const auto& place : places) {
        std::error_code ec;
        if (!fs::exists(place, ec)) continue;
        auto library = base::SharedLibrary::open(place, error);
        // The first file that exists decides; a broken one is not passed over for the next place.
        if (!library) break;
        if (const void* table = entryTable(*library, name, abi, error)) {
            it->second.library = std::move(library);
            it->second.table = table;
            return table;
        }
        break;
    }
    std::fprintf(stderr, "wenmar: the %s module cannot be loaded (%s); that service is unavailable\n",
                 name.c_str(), error.c_str());
    return nullptr;
}

}  // namespace wenmar::platform::linux_
