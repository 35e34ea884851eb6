#pragma once
// What each service module of the Linux platform gives the app: one C entry that
// answers a table of factories. The app and its modules are built together, so the
// table may carry C++ types; `abi` guards against a module left from another build.
#include <filesystem>
#include <functional>
#include <memory>

namespace wenmar::base {
class Loop;
}

namespace wenmar::platform {
class AudioDevice;
class Permissions;
class SpeechRecognizers;
class SpeechSynthesizer;
class AudioFileWriterFactory;
class MediaComposer;
class FaceDetector;
}  // namespace wenmar::platform

namespace wenmar::platform::linux_ {

inline constexpr int kModuleAbi = 1;

// PulseAudio with the echo cancellers: a device per engine, and the microphone check.
struct AudioModule {
    int abi = kModuleAbi;
    std::unique_ptr<AudioDevice> (*makeDevice)();
    std::unique_ptr<Permissions> (*makePermissions)();
};

// espeak-ng, speaking through devices that `makeOutput` makes.
struct SystemVoiceModule {
    int abi = kModuleAbi;
    std::unique_ptr<SpeechSynthesizer> (*makeSynthesizer)(base::Loop& loop,
                                                          std::function<std::unique_ptr<AudioDevice>()> makeOutput);
};

// pocketsphinx and sherpa-onnx's streaming recognizer, with the models under `resources`.
struct RecognizerModule {
    int abi = kModuleAbi;
    std::unique_ptr<SpeechRecognizers> (*makeRecognizers)(const std::filesystem::path& resources);
};

// FFmpeg: the recording's sound file and the merge.
struct MediaModule {
    int abi = kModuleAbi;
    std::unique_ptr<AudioFileWriterFactory> (*makeAudioFiles)();
    std::unique_ptr<MediaComposer> (*makeComposer)();
};

// OpenCV's DNN with the face models of a folder.
struct VisionModule {
    int abi = kModuleAbi;
    std::unique_ptr<FaceDetector> (*makeFaceDetector)(const std::filesystem::path& models);
};

}  // namespace wenmar::platform::linux_

#define WENMAR_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
