#pragma once
#include "platform/speech/SpeechSynthesizer.h"

#include <memory>
#include <vector>

namespace wenmar::fakes {

// A synthesizer the test drives: it keeps what it was given and reports what the test
// says, at once, on the caller's thread.
class FakeSpeechSynthesizer final : public platform::SpeechSynthesizer {
public:
    struct Given {
        std::shared_ptr<const platform::SpeechUtterance> utterance;
        BufferCallback callback;  // none: spoken directly
        bool ended = false;
    };

    std::vector<platform::SpeechVoice> voices() const override { return list; }
    float defaultRate() const override { return rateDefault; }
    float minimumRate() const override { return rateMin; }
    float maximumRate() const override { return rateMax; }
    void setDelegate(platform::SpeechSynthesizerDelegate* d) override { delegate = d; }
    void speak(std::shared_ptr<const platform::SpeechUtterance> u) override { given.push_back({std::move(u), {}, false}); }
    void write(std::shared_ptr<const platform::SpeechUtterance> u, BufferCallback cb) override {
        given.push_back({std::move(u), std::move(cb), false});
    }
    // Cancels what has not ended; the reports come with reportCancels(), as the real
    // synthesizer's come a moment later.
    void stopSpeaking() override {
        ++stops;
        for (size_t i = 0; i < given.size(); ++i)
            if (!given[i].ended) {
                given[i].ended = true;
                pendingCancels.push_back(i);
            }
    }
    void reportCancels() {
        auto pending = std::move(pendingCancels);
        pendingCancels.clear();
        for (size_t i : pending)
            if (delegate) delegate->didCancel(*given[i].utterance);
    }

    // The reports of utterance i.
    void start(size_t i) { if (delegate) delegate->didStart(*given.at(i).utterance); }
    void range(size_t i, int location, int length) {
        if (delegate) delegate->willSpeakRange(*given.at(i).utterance, {location, length});
    }
    void finish(size_t i) {
        given.at(i).ended = true;
        if (delegate) delegate->didFinish(*given.at(i).utterance);
    }
    void cancel(size_t i) {
        given.at(i).ended = true;
        if (delegate) delegate->didCancel(*given.at(i).utterance);
    }
    // A rendered buffer of utterance i, as the synthesizer's thread hands it over.
    void buffer(size_t i, std::shared_ptr<platform::PcmBuffer> b) { given.at(i).callback(std::move(b)); }
    // The closing buffer of no frames.
    void closing(size_t i) {
        auto b = platform::PcmBuffer::make(platform::AudioFormat{22050, 1, platform::SampleType::Int16, true}, 1);
        b->setFrameLength(0);
        buffer(i, std::move(b));
    }

    std::vector<platform::SpeechVoice> list;
    float rateDefault = 0.5f, rateMin = 0.0f, rateMax = 1.0f;
    platform::SpeechSynthesizerDelegate* delegate = nullptr;
    std::vector<Given> given;
    std::vector<size_t> pendingCancels;
    int stops = 0;
};

}  // namespace wenmar::fakes
