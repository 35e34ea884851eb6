#include "base/SharedLibrary.h"
#include "voice/sherpa/TtsApi.h"

#include <cstdio>

namespace wenmar::voice::sherpa {

const TtsLibrary* ttsLibrary() {
    static const TtsLibrary* const library = []() -> const TtsLibrary* {
        static TtsLibrary fns;
        std::string error;
        // Found through the program's run path, like a library it links.
        static auto lib = base::SharedLibrary::open("libsherpa-onnx-c-api.so", error);
        const bool ok = lib && lib->bind(fns.createOfflineTts, "SherpaOnnxCreateOfflineTts", error) &&
                        lib->bind(fns.destroyOfflineTts, "SherpaOnnxDestroyOfflineTts", error) &&
                        lib->bind(fns.sampleRate, "SherpaOnnxOfflineTtsSampleRate", error) &&
                        lib->bind(fns.numSpeakers, "SherpaOnnxOfflineTtsNumSpeakers", error) &&
                        lib->bind(fns.generateWithConfig, "SherpaOnnxOfflineTtsGenerateWithConfig", error) &&
                        lib->bind(fns.destroyGeneratedAudio, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", error);
        if (!ok) {
            std::fprintf(stderr, "wenmar: local voices are unavailable: %s\n", error.c_str());
            return nullptr;
        }
        return &fns;
    }();
    return library;
}

}  // namespace wenmar::voice::sherpa
