#pragma once
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MediaComposer.h"

#include <memory>

namespace wenmar::platform::linux_ {

// The media services of a run on this platform: FFmpeg's libraries.
std::unique_ptr<AudioFileWriterFactory> makeAudioFileWriterFactory();
std::unique_ptr<MediaComposer> makeMediaComposer();

}  // namespace wenmar::platform::linux_
