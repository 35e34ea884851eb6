#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace wenmar::platform {

enum class SampleType { Float32, Int16 };

// The shape of PCM samples. The engine's own formats (input node, main mixer) are the
// standard one: 32-bit float, one block of samples per channel (not interleaved).
struct AudioFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    SampleType sampleType = SampleType::Float32;
    bool interleaved = false;

    // 32-bit float, not interleaved.
    static AudioFormat standard(double sampleRate, uint32_t channels) {
        return AudioFormat{sampleRate, channels, SampleType::Float32, false};
    }
    bool isValid() const { return sampleRate > 0 && channels > 0; }
    bool isFloat() const { return sampleType == SampleType::Float32; }
    size_t bytesPerSample() const { return sampleType == SampleType::Float32 ? 4 : 2; }
    // Blocks of samples a buffer of this format holds: 1 when interleaved, else one per channel.
    uint32_t blockCount() const { return interleaved ? (channels ? 1u : 0u) : channels; }
    // Samples per frame in one block: the channel count when interleaved, else 1.
    uint32_t blockStride() const { return interleaved ? channels : 1u; }
    bool operator==(const AudioFormat&) const = default;
};

// When a buffer's first frame is heard (output) or was captured (input). The host time is
// in seconds of the same monotonic clock as base::Loop::now().
struct AudioTime {
    double hostTime = 0;
    bool hostTimeValid = false;
    // Frame position of the buffer's first frame on its node's timeline.
    int64_t sampleTime = 0;
    double sampleRate = 0;
};

// A failure of the audio layer: a domain, a code and a description for people.
struct AudioError {
    std::string domain;
    long code = 0;
    std::string description;
    // "<domain> <code> <description>".
    std::string text() const { return domain + " " + std::to_string(code) + " " + description; }
};

}  // namespace wenmar::platform
