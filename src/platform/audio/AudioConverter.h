#pragma once
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace wenmar::platform {

// Converts a stream of buffers from one format to another: sample type, layout, channel
// count (mono is copied to every channel, more channels to mono are averaged, otherwise
// channel i takes channel i of the source or silence) and sample rate (windowed sinc,
// state carried from one buffer to the next). Not thread-safe; once `reserve` has been
// told the largest block, `process` allocates nothing.
class AudioConverter {
public:
    AudioConverter(const AudioFormat& from, const AudioFormat& to);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AudioFormat& from() const { return from_; }
    const AudioFormat& to() const { return to_; }
    bool isValid() const { return from_.isValid() && to_.isValid(); }

    // The most frames `process` can write for this many input frames.
    uint32_t maxOutputFrames(uint32_t inputFrames) const;
    // Makes room for input blocks of up to this many frames.
    void reserve(uint32_t inputFrames);

    // Converts `input` (in `from`) and appends the result to `output` (in `to`) after its
    // frame length. False, with nothing written, when a format does not match or `output`
    // lacks room for maxOutputFrames(input frames).
    bool process(const PcmBuffer& input, PcmBuffer& output);
    // The same for samples already split by channel, `from().channels` pointers of `frames`
    // floats each; `output` as above.
    bool processPlanar(const float* const* input, uint32_t frames, PcmBuffer& output);
    // Forgets the carried state (as after a gap in the stream).
    void reset();

    // One buffer in one call; none when a format is invalid or the buffer cannot be made.
    static std::shared_ptr<PcmBuffer> convert(const PcmBuffer& input, const AudioFormat& to);

private:
    class Resampler;
    AudioFormat from_, to_;
    std::vector<std::unique_ptr<Resampler>> resamplers_;  // one per output channel
    std::vector<std::vector<float>> planar_;  // input split by channel
    std::vector<std::vector<float>> mapped_;  // input mapped to the output channels
    std::vector<std::vector<float>> rated_;   // at the output rate
};

}  // namespace wenmar::platform
