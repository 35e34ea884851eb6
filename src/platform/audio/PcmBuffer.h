#pragma once
#include "platform/audio/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace wenmar::platform {

// A block of PCM samples that knows its format. The memory for `frameCapacity` frames is
// made once; `frameLength` says how many of them hold samples.
class PcmBuffer {
public:
    // None when the format is not valid or the capacity is 0.
    static std::shared_ptr<PcmBuffer> make(const AudioFormat& format, uint32_t frameCapacity);
    // A buffer of the standard format holding a copy of `samples` (one channel).
    static std::shared_ptr<PcmBuffer> mono(double sampleRate, const float* samples, uint32_t frames);

    PcmBuffer(const AudioFormat& format, uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return capacity_; }
    uint32_t frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames) { length_ = frames < capacity_ ? frames : capacity_; }

    // The sample block of a channel (non-interleaved) or the one interleaved block (index 0);
    // none when the index is out of range or the samples are of the other type.
    float* floatChannel(uint32_t index);
    const float* floatChannel(uint32_t index) const;
    int16_t* int16Channel(uint32_t index);
    const int16_t* int16Channel(uint32_t index) const;
    bool hasFloatData() const { return format_.isFloat(); }

    // The sample at a frame and channel as a float in -1 … 1, whatever the format.
    float sample(uint32_t frame, uint32_t channel) const;
    void setSample(uint32_t frame, uint32_t channel, float value);
    // Zeros every sample up to the capacity.
    void clear();
    // A deep copy with the same format, capacity and length.
    std::shared_ptr<PcmBuffer> copy() const;
    // Copies `frames` frames of a buffer of the same format, from its frame `from` to this
    // buffer's frame `to`; false (nothing copied) when the formats differ or a range does
    // not fit the capacities. The frame length is left alone.
    bool copyFrames(const PcmBuffer& source, uint32_t from, uint32_t to, uint32_t frames);

private:
    size_t blockSamples() const { return size_t(capacity_) * format_.blockStride(); }

    AudioFormat format_;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    std::vector<float> floats_;
    std::vector<int16_t> ints_;
};

}  // namespace wenmar::platform
