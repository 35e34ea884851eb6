// The audio module's entry: PulseAudio devices and the microphone check.
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/linux/Modules.h"
#include "platform/speech/linux/LinuxPermissions.h"

namespace {
using namespace wenmar::platform;

const linux_::AudioModule kModule{
    linux_::kModuleAbi,
    []() -> std::unique_ptr<AudioDevice> { return std::make_unique<linux_::PulseAudioDevice>(); },
    [] { return linux_::makePermissions(); },
};
}  // namespace

WENMAR_MODULE_ENTRY const wenmar::platform::linux_::AudioModule* wenmar_audio_module() { return &kModule; }
