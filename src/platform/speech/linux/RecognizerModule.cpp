// The recognizer module's entry: pocketsphinx and sherpa-onnx's streaming models.
#include "platform/linux/Modules.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"

namespace {
using namespace wenmar::platform;

const linux_::RecognizerModule kModule{
    linux_::kModuleAbi,
    [](const std::filesystem::path& resources) { return linux_::makeSpeechRecognizers(resources); },
};
}  // namespace

WENMAR_MODULE_ENTRY const wenmar::platform::linux_::RecognizerModule* wenmar_recognizers_module() { return &kModule; }
