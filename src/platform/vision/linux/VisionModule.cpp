// The vision module's entry: OpenCV's DNN.
#include "platform/linux/Modules.h"
#include "platform/vision/linux/OpenCvFaceDetector.h"

namespace {
using namespace wenmar::platform;

const linux_::VisionModule kModule{
    linux_::kModuleAbi,
    [](const std::filesystem::path& models) -> std::unique_ptr<FaceDetector> {
        return std::make_unique<linux_::OpenCvFaceDetector>(linux_::FaceModels::in(models));
    },
};
}  // namespace

// Hands out the address of a constant with static lifetime: the pointer stays good while the
// module is loaded, and the caller must not free it.
WENMAR_MODULE_ENTRY const wenmar::platform::linux_::VisionModule* wenmar_vision_module() { return &kModule; }
