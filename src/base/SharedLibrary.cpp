/*
 * Wraps one dlopen handle: open makes it, symbol looks names up through it, and failures come back
 * as text.
 */
#include "base/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace wenmar::base {

std::optional<SharedLibrary> SharedLibrary::open(const std::filesystem::path& file, std::string& error) {
    // Clears any older message, so the dlerror below reports this call's failure.
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "cannot be opened";
        return std::nullopt;
    }
    return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// The handle held before is overwritten, not closed, so addresses taken from it stay valid.
SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
}

// Kept open on purpose: see the header.
SharedLibrary::~SharedLibrary() = default;

void* SharedLibrary::symbol(const char* name, std::string& error) const {
    // A moved-from object holds null, which dlsym could take as RTLD_DEFAULT and search globally.
    if (!handle_) {
        error = "no library";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* why = dlerror();
        error = std::string(name) + ": " + (why ? why : "missing");
    }
    return address;
}

}  // namespace wenmar::base
