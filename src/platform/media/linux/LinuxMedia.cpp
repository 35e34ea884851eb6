#include "platform/media/linux/LinuxMedia.h"

#include "platform/media/linux/FFmpegAudioFileWriter.h"
#include "platform/media/linux/FFmpegComposer.h"

namespace wenmar::platform::linux_ {

std::unique_ptr<AudioFileWriterFactory> makeAudioFileWriterFactory() {
    return std::make_unique<FFmpegAudioFileWriterFactory>();
}

std::unique_ptr<MediaComposer> makeMediaComposer() { return std::make_unique<FFmpegComposer>(); }

}  // namespace wenmar::platform::linux_
