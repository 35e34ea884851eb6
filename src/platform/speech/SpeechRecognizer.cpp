#include "platform/speech/SpeechRecognizer.h"

#include <chrono>

namespace wenmar::platform {
namespace {
// A recogniser that falls this far behind loses the oldest audio rather than
// letting the queue grow without bound.
constexpr double kMaxQueuedSeconds = 60.0;
}  // namespace

void SpeechAudioBufferRecognitionRequest::append(const PcmBuffer& buffer) {
    if (buffer.frameLength() == 0) return;
    push(buffer.copy());
}

void SpeechAudioBufferRecognitionRequest::append(std::shared_ptr<PcmBuffer> buffer) {
    if (!buffer || buffer->frameLength() == 0) return;
    push(std::move(buffer));
}

void SpeechAudioBufferRecognitionRequest::push(std::shared_ptr<PcmBuffer> buffer) {
    if (!buffer) return;
    {
        std::lock_guard lock(mu_);
        if (ended_) return;
        queuedFrames_ += buffer->frameLength();
        queue_.push_back(std::move(buffer));
        const double rate = queue_.back()->format().sampleRate;
        while (queue_.size() > 1 && rate > 0 && double(queuedFrames_) / rate > kMaxQueuedSeconds) {
            queuedFrames_ -= queue_.front()->frameLength();
            queue_.pop_front();
        }
    }
    cv_.notify_one();
}

void SpeechAudioBufferRecognitionRequest::endAudio() {
    {
        std::lock_guard lock(mu_);
        ended_ = true;
    }
    cv_.notify_all();
}

bool SpeechAudioBufferRecognitionRequest::audioEnded() const {
    std::lock_guard lock(mu_);
    return ended_;
}

SpeechAudioBufferRecognitionRequest::Chunk SpeechAudioBufferRecognitionRequest::take(double timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::duration<double>(timeout),
                 [&] { return !queue_.empty() || ended_ || interrupted_; });
    Chunk chunk;
    chunk.buffers.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    queuedFrames_ = 0;
    chunk.ended = ended_;
    return chunk;
}

void SpeechAudioBufferRecognitionRequest::interrupt() {
    {
        std::lock_guard lock(mu_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

}  // namespace wenmar::platform
