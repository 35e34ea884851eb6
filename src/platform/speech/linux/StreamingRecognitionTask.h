#pragma once
#include "platform/speech/SpeechRecognizer.h"

#include <functional>
#include <memory>
#include <string>

namespace wenmar::platform::linux_ {

// The rate and layout every engine here is fed.
inline constexpr double kEngineRate = 16000.0;

// One utterance on one engine, used from one thread only.
class UtteranceDecoder {
public:
    virtual ~UtteranceDecoder() = default;
    // 16 kHz mono samples in -1 … 1.
    virtual void accept(const float* samples, size_t count) = 0;
    // The hypothesis so far.
    virtual std::string text() = 0;
    // No more audio: the final hypothesis.
    virtual std::string finish() = 0;
};

// Makes a decoder on the task's thread (loading a model may take a while); none, with
// the reason in `error`, when the engine cannot be used. `cancelled` tells a source that
// waits before loading that the task no longer wants one.
using DecoderSource =
    std::function<std::unique_ptr<UtteranceDecoder>(std::string& error, const std::function<bool()>& cancelled)>;

// Runs a decoder over a request on a thread of its own: partial results whenever the
// hypothesis changes, a final result once the audio has ended.
class StreamingRecognitionTask final : public SpeechRecognitionTask {
public:
    static std::shared_ptr<StreamingRecognitionTask> start(
        std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, SpeechResultHandler handler,
        DecoderSource source);
    ~StreamingRecognitionTask() override;
    void cancel() override;

    struct State;

private:
    explicit StreamingRecognitionTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// A task that fails at once with the error (on its own thread, like any other).
std::shared_ptr<SpeechRecognitionTask> failingTask(SpeechResultHandler handler, SpeechRecognitionError error);

}  // namespace wenmar::platform::linux_
