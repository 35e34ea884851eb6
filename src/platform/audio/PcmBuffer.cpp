/*
 * Stores PCM samples in one contiguous array, of floats or of 16-bit integers as the format says,
 * split into one block per channel or a single interleaved block. The factories refuse unusable
 * formats and sizes by returning null. Callers then reach the samples through raw block pointers,
 * through per-sample access that converts to and from float, or through bulk frame copies. Bounds
 * are checked against the capacity, not the frame length.
 */
#include "platform/audio/PcmBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wenmar::platform {

namespace {

// Clamping first keeps the result in range: 1.5 becomes 32767 and -1.5 becomes -32767, so -32768
// is never produced.
int16_t toInt16(float v) {
    float s = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::lrint(s));
}

}  // namespace

PcmBuffer::PcmBuffer(const AudioFormat& format, uint32_t frameCapacity) : format_(format), capacity_(frameCapacity) {
    size_t n = size_t(format_.blockCount()) * blockSamples();
    if (format_.isFloat())
        floats_.assign(n, 0.0f);
    else
        ints_.assign(n, 0);
}

std::shared_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
    if (!format.isValid() || frameCapacity == 0) return nullptr;
    return std::make_shared<PcmBuffer>(format, frameCapacity);
}

// A rate or frame count that make() rejects gives null before `samples` is read.
std::shared_ptr<PcmBuffer> PcmBuffer::mono(double sampleRate, const float* samples, uint32_t frames) {
    auto b = make(AudioFormat::standard(sampleRate, 1), frames);
    if (!b) return nullptr;
    std::memcpy(b->floatChannel(0), samples, size_t(frames) * sizeof(float));
    b->setFrameLength(frames);
    return b;
}

// Null for an Int16 buffer. When interleaved, only index 0 exists, and its pointer covers all
// channels.
float* PcmBuffer::floatChannel(uint32_t index) {
    if (!format_.isFloat() || index >= format_.blockCount()) return nullptr;
    return floats_.data() + size_t(index) * blockSamples();
}

const float* PcmBuffer::floatChannel(uint32_t index) const {
    return const_cast<PcmBuffer*>(this)->floatChannel(index);
}

int16_t* PcmBuffer::int16Channel(uint32_t index) {
    if (format_.isFloat() || index >= format_.blockCount()) return nullptr;
    return ints_.data() + size_t(index) * blockSamples();
}

const int16_t* PcmBuffer::int16Channel(uint32_t index) const {
    return const_cast<PcmBuffer*>(this)->int16Channel(index);
}

float PcmBuffer::sample(uint32_t frame, uint32_t channel) const {
    if (frame >= capacity_ || channel >= format_.channels) return 0.0f;
    size_t at = format_.interleaved ? size_t(frame) * format_.channels + channel
                                    : size_t(channel) * blockSamples() + frame;
    // Reading divides by 32768 while writing scales by 32767, so 1.0 stored as Int16 reads back as
    // about 0.99997.
    return format_.isFloat() ? floats_[at] : float(ints_[at]) / 32768.0f;
}

void PcmBuffer::setSample(uint32_t frame, uint32_t channel, float value) {
    if (frame >= capacity_ || channel >= format_.channels) return;
    size_t at = format_.interleaved ? size_t(frame) * format_.channels + channel
                                    : size_t(channel) * blockSamples() + frame;
    if (format_.isFloat())
        floats_[at] = value;
    else
        ints_[at] = toInt16(value);
}

void PcmBuffer::clear() {
    std::fill(floats_.begin(), floats_.end(), 0.0f);
    std::fill(ints_.begin(), ints_.end(), int16_t(0));
}

std::shared_ptr<PcmBuffer> PcmBuffer::copy() const { return std::make_shared<PcmBuffer>(*this); }

bool PcmBuffer::copyFrames(const PcmBuffer& source, uint32_t from, uint32_t to, uint32_t frames) {
    if (!(source.format_ == format_)) return false;
    // Widening to size_t keeps a large offset plus count from wrapping round in 32 bits and
    // passing the check.
    if (size_t(from) + frames > source.capacity_ || size_t(to) + frames > capacity_) return false;
    const size_t stride = format_.blockStride(), bpsamp = format_.bytesPerSample();
    for (uint32_t b = 0; b < format_.blockCount(); ++b) {
        const char* src = format_.isFloat() ? reinterpret_cast<const char*>(source.floatChannel(b))
                                            : reinterpret_cast<const char*>(source.int16Channel(b));
        char* dst = format_.isFloat() ? reinterpret_cast<char*>(floatChannel(b))
                                      : reinterpret_cast<char*>(int16Channel(b));
        // Offsets are in bytes: in interleaved stereo Int16, frame 10 starts at 10 * 2 * 2 = 40.
        // memmove allows overlapping ranges, as when a buffer shifts its own frames. The frame
        // length is left to the caller.
        std::memmove(dst + to * stride * bpsamp, src + from * stride * bpsamp, frames * stride * bpsamp);
    }
    return true;
}

}  // namespace wenmar::platform
