#pragma once
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::platform {

// What a recognition task heard so far.
struct SpeechRecognitionResult {
    std::string bestTranscription;  // formatted: the words with the engine's spacing
    bool isFinal = false;
};

struct SpeechRecognitionError {
    std::string domain;
    long code = 0;
    std::string description;
};

// The audio of one utterance, appended while it is captured. append() may be called
// from the capture thread; endAudio() from any thread. The recognition side reads it
// back at the rate the engine wants.
class SpeechAudioBufferRecognitionRequest {
public:
    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = false;
    bool addsPunctuation = false;

    // Copies the buffer.
    void append(const PcmBuffer& buffer);
    // Takes the buffer as it is; the caller must not touch it afterwards.
    void append(std::shared_ptr<PcmBuffer> buffer);
    // No more audio: the recogniser concludes from what it has.
    void endAudio();
    bool audioEnded() const;

    // The recognition side. Waits up to `timeout` seconds for audio; gives the buffers
    // appended since the last call (possibly none) and whether the audio has ended
    // (set only once every buffer before the end was handed out).
    struct Chunk {
        std::vector<std::shared_ptr<PcmBuffer>> buffers;
        bool ended = false;
    };
    Chunk take(double timeout);
    // Ends a waiting take() at once (the task is being cancelled).
    void interrupt();

private:
    void push(std::shared_ptr<PcmBuffer> buffer);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<PcmBuffer>> queue_;
    size_t queuedFrames_ = 0;
    bool ended_ = false;
    bool interrupted_ = false;
};

using SpeechResultHandler =
    std::function<void(std::optional<SpeechRecognitionResult>, std::optional<SpeechRecognitionError>)>;

// One recognition of one request. Its handler is called on the task's own thread.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    // Stops the recognition. Once this returns the handler is not called again.
    virtual void cancel() = 0;
};

// A recognizer for one language.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual std::string localeIdentifier() const = 0;
    // The language's model is on this machine.
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual bool isAvailable() const = 0;
    // Starts recognising the request's audio; results and errors go to handler.
    virtual std::shared_ptr<SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, SpeechResultHandler handler) = 0;
};

// The platform's recognizers, one per language.
class SpeechRecognizers {
public:
    virtual ~SpeechRecognizers() = default;
    // None when the platform has none for the identifier.
    virtual std::shared_ptr<SpeechRecognizer> recognizer(const std::string& localeIdentifier) = 0;
    virtual std::vector<std::string> supportedLocales() const = 0;
};

}  // namespace wenmar::platform
