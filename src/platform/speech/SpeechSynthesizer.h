#pragma once
#include "platform/audio/PcmBuffer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::platform {

enum class VoiceGender { Unspecified, Male, Female };
enum class VoiceQuality { Default, Enhanced, Premium };

// One voice the system offers.
struct SpeechVoice {
    std::string identifier;  // what the synthesizer is told to use
    std::string name;        // for people
    std::string language;    // a language tag, "zh-CN" style
    VoiceGender gender = VoiceGender::Unspecified;
    VoiceQuality quality = VoiceQuality::Default;
    bool operator==(const SpeechVoice&) const = default;
};

// One text to speak. Its identity (the object's address) names it in the delegate's
// reports; the synthesizer holds it while it speaks or renders it.
struct SpeechUtterance {
    std::string text;  // UTF-8
    std::optional<SpeechVoice> voice;
    // In the synthesizer's own units, between its minimumRate() and maximumRate().
    float rate = 0;
    // 1 is the voice's own pitch; 0.5 … 2.
    float pitchMultiplier = 1;
};

// A range of the utterance's text in UTF-16 units.
struct TextRange {
    int location = 0;
    int length = 0;
};

// Told of an utterance's progress, on the main thread. Rendered utterances are reported
// as well (start, finish or cancel), but never with ranges.
class SpeechSynthesizerDelegate {
public:
    virtual ~SpeechSynthesizerDelegate() = default;
    virtual void didStart(const SpeechUtterance& utterance) = 0;
    // About to be heard: the word at that range of the text.
    virtual void willSpeakRange(const SpeechUtterance& utterance, TextRange range) = 0;
    virtual void didFinish(const SpeechUtterance& utterance) = 0;
    // Stopped before its end, or it could not be spoken at all.
    virtual void didCancel(const SpeechUtterance& utterance) = 0;
};

// The system's speech synthesizer. Utterances are spoken or rendered one after another,
// in the order they were given. All methods: main thread.
class SpeechSynthesizer {
public:
    // The rendered sound, in the synthesizer's format, on the synthesizer's own thread. A
    // buffer of no frames marks the end of the utterance (not sent when it is stopped).
    using BufferCallback = std::function<void(std::shared_ptr<PcmBuffer> buffer)>;

    virtual ~SpeechSynthesizer() = default;

    // The voices, in the system's order.
    virtual std::vector<SpeechVoice> voices() const = 0;
    virtual float defaultRate() const = 0;
    virtual float minimumRate() const = 0;
    virtual float maximumRate() const = 0;

    // Not owned; none to hear nothing.
    virtual void setDelegate(SpeechSynthesizerDelegate* delegate) = 0;
    // Plays the utterance through the sound server, outside every engine of ours.
    virtual void speak(std::shared_ptr<const SpeechUtterance> utterance) = 0;
    // Renders the utterance to buffers instead of playing it.
    virtual void write(std::shared_ptr<const SpeechUtterance> utterance, BufferCallback callback) = 0;
    // Stops at once: what is playing or rendering and what waits are cancelled.
    virtual void stopSpeaking() = 0;
};

}  // namespace wenmar::platform
