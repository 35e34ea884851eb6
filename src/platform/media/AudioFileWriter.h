#pragma once
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace wenmar::platform {

// What an AAC audio file is made with: the rate and channel count of the buffers it will
// take, and the encoder's bit rate.
struct AudioFileSettings {
    double sampleRate = 0;
    uint32_t channels = 0;
    long bitRate = 160000;
};

// An MPEG-4 AAC (.m4a) file being written. Not thread-safe: its user serialises calls.
class AudioFileWriter {
public:
    virtual ~AudioFileWriter() = default;
    // Appends the buffer's frames: float samples (interleaved or not) in the file's rate
    // and channel count. False when they could not be encoded or written.
    virtual bool write(const PcmBuffer& buffer) = 0;
    // Encodes what is pending and closes the file. False when it could not be finished;
    // either way every later write fails. The destructor finishes an open file.
    virtual bool finish() = 0;
};

class AudioFileWriterFactory {
public:
    virtual ~AudioFileWriterFactory() = default;
    // Creates a new file at `path` (mode 0600; an existing file is not replaced). None, with
    // the reason in `error`, when the file or the encoder cannot be made.
    virtual std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path,
                                                    const AudioFileSettings& settings, std::string& error) = 0;
};

}  // namespace wenmar::platform
