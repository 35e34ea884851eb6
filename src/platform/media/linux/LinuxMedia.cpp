#include "platform/media/linux/LinuxMedia.h"

#include "platform/media/linux/FFmpegAudioFileWriter.h"
#include "platform/media/linux/FFmpegComposer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace wenmar::platform::linux_ {

std::unique_ptr<AudioFileWriterFactory> makeAudioFileWriterFactory() {
    return std::make_unique<FFmpegAudioFileWriterFactory>();
}

std::unique_ptr<MediaComposer> makeMediaComposer() {
    // The libraries' progress notes are not the user's business; their errors come back as results.
    av_log_set_level(AV_LOG_ERROR);
    return std::make_unique<FFmpegComposer>();
}

}  // namespace wenmar::platform::linux_
