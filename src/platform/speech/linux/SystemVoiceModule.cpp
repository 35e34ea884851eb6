// The system-voice module's entry: espeak-ng.
#include "platform/linux/Modules.h"
#include "platform/speech/linux/EspeakSynthesizer.h"

namespace {
using namespace wenmar;
using namespace wenmar::platform;

const linux_::SystemVoiceModule kModule{
    linux_::kModuleAbi,
    [](base::Loop& loop, std::function<std::unique_ptr<AudioDevice>()> makeOutput) -> std::unique_ptr<SpeechSynthesizer> {
        return std::make_unique<linux_::EspeakSynthesizer>(loop, std::move(makeOutput));
    },
};
}  // namespace

// The table has static storage, so the returned pointer stays valid while the module is loaded,
// and the caller must not free it.
WENMAR_MODULE_ENTRY const wenmar::platform::linux_::SystemVoiceModule* wenmar_sysvoice_module() { return &kModule; }
