#pragma once
#include "voice/sherpa/EngineConfig.h"

#include <string>
#include <vector>

struct SherpaOnnxOfflineTts;

namespace wenmar::voice::sherpa {

// One sherpa-onnx offline TTS engine, released with the object. Move-only.
// Exceptions that the library lets out of its C calls are caught here; what it does
// besides (exit(), crashes) only a trial in another process can catch (TtsTrial).
class OfflineTts {
public:
    OfflineTts() = default;
    ~OfflineTts();
    OfflineTts(OfflineTts&& other) noexcept;
    OfflineTts& operator=(OfflineTts&& other) noexcept;
    OfflineTts(const OfflineTts&) = delete;
    OfflineTts& operator=(const OfflineTts&) = delete;

    // An empty object when the library yields no engine (or throws).
    static OfflineTts create(const EngineConfig& config);

    explicit operator bool() const { return tts_ != nullptr; }
    int sampleRate() const;
    int numSpeakers() const;
    // Mono samples at sampleRate(); empty when the library yields no audio. Blocking;
    // one call at a time per engine.
    std::vector<float> generate(const std::string& text, const GenerationRequest& request) const;

private:
    explicit OfflineTts(const SherpaOnnxOfflineTts* tts) : tts_(tts) {}
    const SherpaOnnxOfflineTts* tts_ = nullptr;
};

}  // namespace wenmar::voice::sherpa
