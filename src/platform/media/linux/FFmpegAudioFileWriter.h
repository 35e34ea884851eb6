#pragma once
#include "platform/media/AudioFileWriter.h"
#include "platform/media/linux/FFmpegHandles.h"

#include <vector>

namespace wenmar::platform::linux_ {

// AAC in an .m4a file with FFmpeg's own AAC encoder. Samples wait in a FIFO until a whole
// encoder frame (1024) is there; the last, shorter one goes out when the file is finished.
class FFmpegAudioFileWriter final : public AudioFileWriter {
public:
    static std::unique_ptr<FFmpegAudioFileWriter> create(const std::filesystem::path& path,
                                                         const AudioFileSettings& settings, std::string& error);
    ~FFmpegAudioFileWriter() override;
    bool write(const PcmBuffer& buffer) override;
    bool finish() override;

private:
    FFmpegAudioFileWriter() = default;
    // Encodes `frames` frames from the FIFO (none: flushes the encoder) and writes the packets.
    bool encode(int frames);
    bool drain();

    ff::Output out_;
    ff::CodecContext codec_;
    ff::Fifo fifo_;
    ff::Frame frame_;
    ff::Packet packet_;
    AVStream* stream_ = nullptr;
    AudioFileSettings settings_;
    int64_t sent_ = 0;  // samples handed to the encoder
    bool open_ = false;
    std::vector<std::vector<float>> planes_;  // de-interleaving scratch
};

class FFmpegAudioFileWriterFactory final : public AudioFileWriterFactory {
public:
    std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path, const AudioFileSettings& settings,
                                            std::string& error) override {
        return FFmpegAudioFileWriter::create(path, settings, error);
    }
};

}  // namespace wenmar::platform::linux_
