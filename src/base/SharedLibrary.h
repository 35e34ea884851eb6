#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace wenmar::base {

// A shared object opened at run time (dlopen, RTLD_NOW | RTLD_LOCAL), so that its
// libraries are loaded only when it is first needed and stay out of the global scope.
// Move-only; closing never happens while the process runs, since objects and threads
// made by the library may outlive any one user of it.
class SharedLibrary {
public:
    // A name without a slash is looked up like a library the caller links (its run path,
    // then the system's); a path is opened as it is. None, with the loader's reason in
    // `error`, when it cannot be opened.
    static std::optional<SharedLibrary> open(const std::filesystem::path& file, std::string& error);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The address of an exported symbol; null, with the reason in `error`, when missing.
    void* symbol(const char* name, std::string& error) const;

    template <class Fn>
    bool bind(Fn*& fn, const char* name, std::string& error) const {
        fn = reinterpret_cast<Fn*>(symbol(name, error));
        return fn != nullptr;
    }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace wenmar::base
