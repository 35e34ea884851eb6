// The audio module's entry: PulseAudio devices and the microphone check.
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/linux/Modules.h"
#include "platform/speech/linux/LinuxPermissions.h"

#include <cstdlib>
#include <cstring>

namespace {
using namespace wenmar::platform;

// For the barge-in bench on the real app: WENMAR_BENCH_CANCELLER names another canceller
// (one of cancellerName's), WENMAR_BENCH_GATE=off leaves the speech gate out. Anything
// else keeps the defaults.
linux_::PulseOptions benchOptions() {
    linux_::PulseOptions options;
    linux_::CancellerKind kind;
    if (const char* name = std::getenv("WENMAR_BENCH_CANCELLER"); name && linux_::cancellerFromName(name, kind))
        options.canceller = kind;
    if (const char* gate = std::getenv("WENMAR_BENCH_GATE"); gate && std::strcmp(gate, "off") == 0) options.gate.reset();
    return options;
}

const linux_::AudioModule kModule{
    linux_::kModuleAbi,
    []() -> std::unique_ptr<AudioDevice> { return std::make_unique<linux_::PulseAudioDevice>(benchOptions()); },
    [] { return linux_::makePermissions(); },
};
}  // namespace

WENMAR_MODULE_ENTRY const wenmar::platform::linux_::AudioModule* wenmar_audio_module() { return &kModule; }
