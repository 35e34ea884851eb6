// The media module's entry: FFmpeg.
#include "platform/linux/Modules.h"
#include "platform/media/linux/LinuxMedia.h"

namespace {
using namespace wenmar::platform;

// Filled by position, so the entries must keep the order of the struct's fields.
const linux_::MediaModule kModule{
    linux_::kModuleAbi,
    [] { return linux_::makeAudioFileWriterFactory(); },
    [] { return linux_::makeMediaComposer(); },
};
}  // namespace

// The table is static: callers must not free it.
WENMAR_MODULE_ENTRY const wenmar::platform::linux_::MediaModule* wenmar_media_module() { return &kModule; }
