#pragma once
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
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

// The audio of one utterance, appended while it is captured. append() is called from
// the capture thread (one appending thread at a time); endAudio() and interrupt() from
// any thread; take() from the recognition side. Appending takes no lock and allocates
// nothing once the request is prepared: the samples go into a ring made beforehand,
// which holds kBufferedSeconds of audio; a recogniser that falls that far behind loses
// the newest audio rather than stalling the capture.
class SpeechAudioBufferRecognitionRequest {
public:
    static constexpr double kBufferedSeconds = 30.0;

    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = false;
    bool addsPunctuation = false;

    SpeechAudioBufferRecognitionRequest();
    ~SpeechAudioBufferRecognitionRequest();
    SpeechAudioBufferRecognitionRequest(const SpeechAudioBufferRecognitionRequest&) = delete;
    SpeechAudioBufferRecognitionRequest& operator=(const SpeechAudioBufferRecognitionRequest&) = delete;

    // Makes the ring for buffers of this format, before the capture starts. A request
    // that is not prepared makes it for the format of its first buffer.
    void prepare(const AudioFormat& format);
    // Copies the buffer in. A buffer with more channels than the prepared format gives
    // its first channels (channel 0 for a mono request); one of another rate or sample
    // type is dropped.
    void append(const PcmBuffer& buffer);
    void append(const std::shared_ptr<PcmBuffer>& buffer) {
        if (buffer) append(*buffer);
    }
    // No more audio: the recogniser concludes from what it has.
    void endAudio();
    bool audioEnded() const;

    // The recognition side. Waits up to `timeout` seconds for audio; gives the buffers
    // appended since the last call (possibly none), one per appended buffer, and whether
    // the audio has ended (set only once every buffer before the end was handed out).
    struct Chunk {
        std::vector<std::shared_ptr<PcmBuffer>> buffers;
        bool ended = false;
    };
    Chunk take(double timeout);
    // Ends a waiting take() at once (the task is being cancelled).
    void interrupt();

    // Frames that found no room in the ring.
    uint64_t droppedFrames() const;

    struct Ring;

private:
    std::unique_ptr<Ring> ring_;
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
