#pragma once
#include "base/Loop.h"
#include "platform/audio/AudioDevice.h"
#include "platform/speech/SpeechSynthesizer.h"

#include <deque>
#include <functional>
#include <memory>

namespace wenmar::platform::linux_ {

class DirectOutput;

// The system synthesizer on espeak-ng. espeak-ng belongs to one worker thread of the
// process, which synthesises one utterance at a time; utterances spoken directly play on
// a stream of their own (made by `makeOutput`), rendered ones go to their callback. The
// delegate hears on the main thread.
//
// Voices: every espeak-ng language voice as it is (male) and with the female variant
// "f3" ("<name> female"); MBROLA voices whose database is installed count as enhanced.
// Rates are espeak-ng's words per minute (default 175, 80 … 450); a pitch multiplier m
// sets espeak-ng's pitch to 50·m (of 0 … 100).
class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    EspeakSynthesizer(base::Loop& loop, std::function<std::unique_ptr<AudioDevice>()> makeOutput);
    ~EspeakSynthesizer() override;
    EspeakSynthesizer(const EspeakSynthesizer&) = delete;
    EspeakSynthesizer& operator=(const EspeakSynthesizer&) = delete;

    std::vector<SpeechVoice> voices() const override;
    float defaultRate() const override;
    float minimumRate() const override;
    float maximumRate() const override;

    void setDelegate(SpeechSynthesizerDelegate* delegate) override { delegate_ = delegate; }
    void speak(std::shared_ptr<const SpeechUtterance> utterance) override;
    void write(std::shared_ptr<const SpeechUtterance> utterance, BufferCallback callback) override;
    void stopSpeaking() override;

    // espeak-ng's own sample rate, after its start (0 when it cannot start).
    static int sampleRate();
    // A language tag from an espeak-ng language name ("en-gb-x-rp" → "en-GB-x-rp",
    // "cmn" → "zh-CN", "yue" → "zh-HK").
    static std::string languageTag(const std::string& espeakLanguage);

    struct Job;

private:
    void pump();
    void openOutput();
    void run(std::shared_ptr<Job> job, uint64_t epoch);
    void ended(const std::shared_ptr<Job>& job, bool cancelled);
    void cancelLater(const std::shared_ptr<Job>& job);
    void at(double heardAt, std::function<void()> fn);
    void runDue();

    base::Loop& loop_;
    std::unique_ptr<DirectOutput> output_;
    SpeechSynthesizerDelegate* delegate_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::deque<std::shared_ptr<Job>> waiting_;
    std::shared_ptr<Job> active_;
    std::deque<std::pair<double, std::function<void()>>> due_;  // marks heard later, in order
    base::TimerHandle dueTimer_;
};

}  // namespace wenmar::platform::linux_
