/*
 * Runs one utterance on a detached thread: audio is taken from the request, converted to 16 kHz
 * mono where needed and fed to a decoder, whose hypotheses go to the handler. The task object and
 * its thread share a State, so the thread can outlive the task. Cancelling sets a flag in it and
 * interrupts the request, and the thread leaves at its next check. A second, smaller task only
 * reports an error, under the same locking scheme.
 */
#include "platform/speech/linux/StreamingRecognitionTask.h"

#include "platform/audio/AudioConverter.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace wenmar::platform::linux_ {

// Owned jointly by the task and its thread; `cancelled` is read and written only under deliverMu.
struct StreamingRecognitionTask::State {
    std::shared_ptr<SpeechAudioBufferRecognitionRequest> request;
    SpeechResultHandler handler;
    DecoderSource source;
    std::mutex deliverMu;
    bool cancelled = false;

    // False once cancelled: nothing more is delivered.
    bool deliver(std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError> error) {
        // The lock is held through the handler call, so cancel() waits for a running handler and
        // no result arrives after it returns.
        std::lock_guard lock(deliverMu);
        if (cancelled) return false;
        if (handler) handler(std::move(result), std::move(error));
        return true;
    }
    bool isCancelled() {
        std::lock_guard lock(deliverMu);
        return cancelled;
    }

    void run() {
        // A start/stop storm cancels most tasks before they run: loading a model for one
        // of them costs tens of megabytes and a core for nothing.
        if (isCancelled()) return;
        std::string why;
        std::unique_ptr<UtteranceDecoder> decoder = source ? source(why, [this] { return isCancelled(); }) : nullptr;
        // Comes before the null check, since a source may return no decoder just because the task
        // was cancelled, which is not an error.
        if (isCancelled()) return;
        if (!decoder) {
            deliver(std::nullopt, SpeechRecognitionError{"wenmar.speech", 3, why.empty() ? "识别引擎无法启动" : why});
            return;
        }
        const AudioFormat engineFormat = AudioFormat::standard(kEngineRate, 1);
        std::unique_ptr<AudioConverter> converter;
        std::shared_ptr<PcmBuffer> out;
        // Starts empty, so an empty first hypothesis is not reported; "", "a", "a", "ab" gives two
        // partial results.
        std::string last;
        for (;;) {
            auto chunk = request->take(0.1);
            if (isCancelled()) return;
            for (const auto& buffer : chunk.buffers) {
                const PcmBuffer* mono = buffer.get();
                if (!(buffer->format() == engineFormat)) {
                    // The converter is kept between buffers and replaced only when the incoming
                    // format changes.
                    if (!converter || !(converter->from() == buffer->format()))
                        converter = std::make_unique<AudioConverter>(buffer->format(), engineFormat);
                    // A buffer that cannot be converted is skipped; the loop goes on, so the final
                    // result still comes.
                    if (!converter->isValid()) continue;
                    const uint32_t room = converter->maxOutputFrames(buffer->frameLength());
                    // The output buffer only grows: it is made anew when the converter may yield
                    // more frames than it can hold.
                    if (!out || out->frameCapacity() < room) {
                        converter->reserve(buffer->frameLength());
                        out = PcmBuffer::make(engineFormat, room);
                        if (!out) continue;
                    }
                    out->setFrameLength(0);
                    if (!converter->process(*buffer, *out)) continue;
                    mono = out.get();
                }
                if (const float* s = mono->floatChannel(0)) decoder->accept(s, mono->frameLength());
            }
            if (isCancelled()) return;
            // Checked after the buffers are fed, so audio arriving together with the end still
            // counts in the final hypothesis.
            if (chunk.ended) {
                deliver(SpeechRecognitionResult{decoder->finish(), true}, std::nullopt);
                return;
            }
            if (request->shouldReportPartialResults && !chunk.buffers.empty()) {
                std::string now = decoder->text();
                if (now != last) {
                    last = now;
                    if (!deliver(SpeechRecognitionResult{now, false}, std::nullopt)) return;
                }
            }
        }
    }
};

std::shared_ptr<StreamingRecognitionTask> StreamingRecognitionTask::start(
    std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, SpeechResultHandler handler,
    DecoderSource source) {
    auto state = std::make_shared<State>();
    state->request = std::move(request);
    state->handler = std::move(handler);
    state->source = std::move(source);
    // run() and cancel() use the request without a null check.
    if (!state->request) state->request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    // The thread keeps the state alive; a cancelled task winds down by itself so that
    // no caller waits for a decoding step.
    std::thread([state] { state->run(); }).detach();
    return std::shared_ptr<StreamingRecognitionTask>(new StreamingRecognitionTask(state));
}

StreamingRecognitionTask::~StreamingRecognitionTask() { cancel(); }

void StreamingRecognitionTask::cancel() {
    {
        std::lock_guard lock(state_->deliverMu);
        // Set before the interrupt, so a thread woken by it already sees the flag.
        state_->cancelled = true;
    }
    state_->request->interrupt();
}

namespace {
class FailingTask final : public SpeechRecognitionTask {
public:
    FailingTask(SpeechResultHandler handler, SpeechRecognitionError error)
        : state_(std::make_shared<S>()) {
        state_->handler = std::move(handler);
        // Captures the shared state rather than `this`, so the task may be destroyed first; if
        // that happens before the thread gets the lock, the handler is not called.
        std::thread([s = state_, error] {
            std::lock_guard lock(s->mu);
            if (!s->cancelled && s->handler) s->handler(std::nullopt, error);
        }).detach();
    }
    ~FailingTask() override { cancel(); }
    void cancel() override {
        std::lock_guard lock(state_->mu);
        state_->cancelled = true;
    }

private:
    struct S {
        std::mutex mu;
        bool cancelled = false;
        SpeechResultHandler handler;
    };
    std::shared_ptr<S> state_;
};
}  // namespace

std::shared_ptr<SpeechRecognitionTask> failingTask(SpeechResultHandler handler, SpeechRecognitionError error) {
    return std::make_shared<FailingTask>(std::move(handler), std::move(error));
}

}  // namespace wenmar::platform::linux_
