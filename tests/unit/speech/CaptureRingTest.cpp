// The capture side of a recognition request: what the audio thread does per block must
// neither lock for long nor allocate once the capture runs.
#include "SpeechFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// The replacement pair below is malloc/free on both sides; the compiler sees only the
// call sites it inlines into.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Allocations made on this thread while counting is on.
thread_local bool counting = false;
thread_local size_t allocations = 0;

struct CountAllocations {
    CountAllocations() {
        allocations = 0;
        counting = true;
    }
    ~CountAllocations() { counting = false; }
    size_t count() const { return allocations; }
};
}  // namespace

void* operator new(size_t n) {
    if (counting) ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace wenmar::speechtest {
namespace {

using platform::AudioFormat;
using platform::PcmBuffer;
using Request = platform::SpeechAudioBufferRecognitionRequest;

std::shared_ptr<PcmBuffer> block(const AudioFormat& f, uint32_t frames, float value) {
    auto b = PcmBuffer::make(f, frames);
    b->setFrameLength(frames);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < f.channels; ++c) b->setSample(i, c, c == 0 ? value : -0.5f);
    return b;
}

TEST(CaptureRing, AppendingAllocatesNothingOncePrepared) {
    const auto mono = AudioFormat::standard(48000, 1);
    Request r;
    r.prepare(mono);
    auto b = block(AudioFormat::standard(48000, 2), 1024, 0.25f);  // channel 0 is taken
    {
        CountAllocations c;
        for (int i = 0; i < 100; ++i) r.append(*b);
        EXPECT_EQ(c.count(), 0u);
    }
    auto chunk = r.take(0);
    ASSERT_EQ(chunk.buffers.size(), 100u);
    EXPECT_EQ(chunk.buffers[42]->format(), mono);
    EXPECT_EQ(chunk.buffers[42]->frameLength(), 1024u);
    EXPECT_FLOAT_EQ(chunk.buffers[42]->floatChannel(0)[1000], 0.25f);
}

using CaptureTap = SpeechFixture;

TEST_F(CaptureTap, AllocatesNothingPerBlock) {
    make([](fakes::NullAudioDevice& d) { d.input = {44100, 2, platform::SampleType::Float32, true}; });
    start("hold");
    std::vector<float> in(2048 * 2, 0.1f);
    own->push(in);  // the first blocks set the engine's own buffers up
    {
        CountAllocations c;
        for (int i = 0; i < 20; ++i) own->push(in);
        EXPECT_EQ(c.count(), 0u);
    }
    size_t frames = 0;
    for (auto& b : recognizers.lastTask()->request->take(0).buffers) frames += b->frameLength();
    EXPECT_EQ(frames, 21u * 2048u);
}

TEST(CaptureRing, FullRingDropsTheNewestAndKeepsOrder) {
    const auto f = AudioFormat::standard(1000, 1);  // 30 s = 30000 frames
    Request r;
    r.prepare(f);
    for (int i = 0; i < 40; ++i) r.append(*block(f, 1000, float(i) / 100));
    EXPECT_EQ(r.droppedFrames(), 10000u);
    auto chunk = r.take(0);
    ASSERT_EQ(chunk.buffers.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(chunk.buffers[i]->floatChannel(0)[0], float(i) / 100);
    // Room again once the recogniser took what was there; the wrap keeps every sample.
    for (int i = 0; i < 5; ++i) r.append(*block(f, 7000, 0.5f));
    size_t frames = 0;
    for (auto& b : r.take(0).buffers) {
        frames += b->frameLength();
        for (uint32_t k = 0; k < b->frameLength(); ++k) ASSERT_FLOAT_EQ(b->floatChannel(0)[k], 0.5f);
    }
    EXPECT_EQ(frames, 28000u);
}

TEST(CaptureRing, OtherRatesAndTypesAreDroppedAndTheEndComesLast) {
    Request r;
    r.prepare(AudioFormat::standard(16000, 1));
    r.append(*block(AudioFormat::standard(44100, 1), 100, 0.1f));
    r.append(*block(AudioFormat{16000, 1, platform::SampleType::Int16, true}, 100, 0.1f));
    r.append(*block(AudioFormat::standard(16000, 1), 100, 0.1f));
    r.endAudio();
    r.append(*block(AudioFormat::standard(16000, 1), 100, 0.1f));  // after the end: ignored
    auto chunk = r.take(0);
    EXPECT_EQ(chunk.buffers.size(), 1u);
    EXPECT_TRUE(chunk.ended);
}

TEST(CaptureRing, ATakeWakesForAudioFromAnotherThread) {
    Request r;
    const auto f = AudioFormat::standard(16000, 1);
    r.prepare(f);
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i) {
            r.append(*block(f, 160, 0.2f));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        r.endAudio();
    });
    size_t frames = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        auto chunk = r.take(1.0);
        for (auto& b : chunk.buffers) frames += b->frameLength();
        ended = chunk.ended;
    }
    producer.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(frames, 50u * 160u);
}

}  // namespace
}  // namespace wenmar::speechtest
