/*
 * Opens the sherpa-onnx C library at run time and gives the rest of the voice code a table of its
 * functions. The file-local open() tries the dynamic loader's own search, then known folders;
 * ttsLibrary() binds each symbol from the library that was found. Both happen on the first call,
 * and the result is shared by all later ones.
 */
#include "base/Paths.h"
#include "base/SharedLibrary.h"
#include "voice/sherpa/TtsApi.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace wenmar::voice::sherpa {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibrary = "libsherpa-onnx-c-api.so";

// Through the program's run path, like a library it links; then where the install and the
// build tree keep it, by name (a sanitizer's dlopen does not see the caller's run path).
std::optional<base::SharedLibrary> open(std::string& error) {
    if (auto lib = base::SharedLibrary::open(kLibrary, error)) return lib;
    // Each further attempt may overwrite error, so the loader's first answer is kept and given
    // back if no place works.
    const std::string first = error;
    const fs::path here = base::paths::executableFolder();
    std::vector<fs::path> places{here / kLibrary};
#ifdef WENMAR_INSTALL_LIBDIR
    places.push_back(here / ".." / WENMAR_INSTALL_LIBDIR / "wenmar" / kLibrary);
#endif
#ifdef WENMAR_SHERPA_ONNX_DIR
    places.push_back(fs::path(WENMAR_SHERPA_ONNX_DIR) / kLibrary);
#endif
    for (const auto& place : places) {
        // The error_code overload keeps an unreadable folder from throwing; such a place is passed
        // over like a missing one.
        std::error_code ec;
        if (!fs::exists(place, ec)) continue;
        if (auto lib = base::SharedLibrary::open(place, error)) return lib;
    }
    error = first;
    return std::nullopt;
}

}  // namespace

const TtsLibrary* ttsLibrary() {
    // A static initialiser runs once even when several threads call together. A null result is
    // kept too, so a library installed later is not noticed until the program restarts.
    static const TtsLibrary* const library = []() -> const TtsLibrary* {
        static TtsLibrary fns;
        std::string error;
        // Static like fns, because the bound function pointers are of use only while the library
        // stays open.
        static auto lib = open(error);
        const bool ok = lib && lib->bind(fns.createOfflineTts, "SherpaOnnxCreateOfflineTts", error) &&
                        lib->bind(fns.destroyOfflineTts, "SherpaOnnxDestroyOfflineTts", error) &&
                        lib->bind(fns.sampleRate, "SherpaOnnxOfflineTtsSampleRate", error) &&
                        lib->bind(fns.numSpeakers, "SherpaOnnxOfflineTtsNumSpeakers", error) &&
                        lib->bind(fns.generateWithConfig, "SherpaOnnxOfflineTtsGenerateWithConfig", error) &&
                        lib->bind(fns.destroyGeneratedAudio, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", error);
        // A single missing symbol refuses the whole table, so callers never see one that is partly
        // filled.
        if (!ok) {
            std::fprintf(stderr, "wenmar: local voices are unavailable: %s\n", error.c_str());
            return nullptr;
        }
        return &fns;
    }();
    return library;
}

}  // namespace wenmar::voice::sherpa
