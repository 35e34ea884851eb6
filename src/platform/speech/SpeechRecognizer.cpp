#include "platform/speech/SpeechRecognizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>

namespace wenmar::platform {

// A single-producer, single-consumer ring: frames of float samples (one per channel,
// side by side) and, beside it, the length of every appended buffer so that take()
// hands them back as they came. The producer publishes with release stores; the
// consumer sleeps on a semaphore, which wakes it without a lock.
struct SpeechAudioBufferRecognitionRequest::Ring {
    static constexpr size_t kMaxBlocks = 8192;

    std::atomic<bool> prepared{false};
    AudioFormat format;
    std::vector<float> samples;  // capacityFrames × channels
    size_t capacityFrames = 0;
    std::vector<uint32_t> blocks = std::vector<uint32_t>(kMaxBlocks);

    // Frame and block counts since the start; only their differences matter.
    std::atomic<uint64_t> framesWritten{0}, framesRead{0};
    std::atomic<uint64_t> blocksWritten{0}, blocksRead{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<bool> ended{false}, interrupted{false};
    std::counting_semaphore<(1 << 30)> wake{0};
    std::atomic<bool> sleeping{false};

    void make(const AudioFormat& f) {
        format = f;
        capacityFrames = size_t(std::max(1.0, f.sampleRate * kBufferedSeconds));
        samples.assign(capacityFrames * f.channels, 0.0f);
        prepared.store(true, std::memory_order_release);
    }

    void nudge() {
        // Sequentially consistent with the consumer's "sleeping, then look again", so
        // that one of the two always sees the other.
        if (sleeping.exchange(false)) wake.release();
    }
};

SpeechAudioBufferRecognitionRequest::SpeechAudioBufferRecognitionRequest() : ring_(std::make_unique<Ring>()) {}
SpeechAudioBufferRecognitionRequest::~SpeechAudioBufferRecognitionRequest() = default;

void SpeechAudioBufferRecognitionRequest::prepare(const AudioFormat& format) {
    if (!format.isValid() || ring_->prepared.load(std::memory_order_acquire)) return;
    ring_->make(format);
}

void SpeechAudioBufferRecognitionRequest::append(const PcmBuffer& buffer) {
    Ring& r = *ring_;
    const uint32_t frames = buffer.frameLength();
    if (frames == 0 || r.ended.load(std::memory_order_acquire)) return;
    if (!r.prepared.load(std::memory_order_acquire)) r.make(buffer.format());  // once, at the first buffer
    const AudioFormat& f = r.format;
    const AudioFormat& in = buffer.format();
    if (in.sampleRate != f.sampleRate || in.sampleType != f.sampleType || in.channels < f.channels) return;

    const uint64_t w = r.framesWritten.load(std::memory_order_relaxed);
    const uint64_t used = w - r.framesRead.load(std::memory_order_acquire);
    const uint64_t bw = r.blocksWritten.load(std::memory_order_relaxed);
    if (used + frames > r.capacityFrames || bw - r.blocksRead.load(std::memory_order_acquire) >= Ring::kMaxBlocks) {
        r.dropped.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    const uint32_t ch = f.channels;
    for (uint32_t i = 0; i < frames; ++i) {
        float* dst = &r.samples[size_t((w + i) % r.capacityFrames) * ch];
        for (uint32_t c = 0; c < ch; ++c) dst[c] = buffer.sample(i, c);
    }
    r.blocks[bw % Ring::kMaxBlocks] = frames;
    r.framesWritten.store(w + frames, std::memory_order_release);
    r.blocksWritten.store(bw + 1);
    r.nudge();
}

void SpeechAudioBufferRecognitionRequest::endAudio() {
    ring_->ended.store(true);
    ring_->nudge();
}

bool SpeechAudioBufferRecognitionRequest::audioEnded() const { return ring_->ended.load(std::memory_order_acquire); }

uint64_t SpeechAudioBufferRecognitionRequest::droppedFrames() const {
    return ring_->dropped.load(std::memory_order_relaxed);
}

SpeechAudioBufferRecognitionRequest::Chunk SpeechAudioBufferRecognitionRequest::take(double timeout) {
    Ring& r = *ring_;
    auto pending = [&] {
        return r.blocksWritten.load() != r.blocksRead.load(std::memory_order_relaxed) || r.ended.load() ||
               r.interrupted.load();
    };
    if (!pending() && timeout > 0) {
        r.sleeping.store(true);
        if (!pending()) {
            (void)r.wake.try_acquire_for(std::chrono::duration<double>(timeout));
        }
        r.sleeping.store(false, std::memory_order_release);
        while (r.wake.try_acquire()) {
        }
    }
    // The end counts only once every buffer appended before it is handed out.
    const bool ended = r.ended.load(std::memory_order_acquire);
    Chunk chunk;
    const uint64_t bw = r.blocksWritten.load(std::memory_order_acquire);
    uint64_t br = r.blocksRead.load(std::memory_order_relaxed);
    uint64_t fr = r.framesRead.load(std::memory_order_relaxed);
    const uint32_t ch = r.format.channels;
    for (; br != bw; ++br) {
        const uint32_t frames = r.blocks[br % Ring::kMaxBlocks];
        auto b = PcmBuffer::make(r.format, frames);
        if (b) {
            b->setFrameLength(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                const float* src = &r.samples[size_t((fr + i) % r.capacityFrames) * ch];
                for (uint32_t c = 0; c < ch; ++c) b->setSample(i, c, src[c]);
            }
            chunk.buffers.push_back(std::move(b));
        }
        fr += frames;
    }
    r.framesRead.store(fr, std::memory_order_release);
    r.blocksRead.store(br, std::memory_order_release);
    chunk.ended = ended && r.blocksWritten.load(std::memory_order_acquire) == br;
    return chunk;
}

void SpeechAudioBufferRecognitionRequest::interrupt() {
    ring_->interrupted.store(true);
    ring_->nudge();
}

}  // namespace wenmar::platform
