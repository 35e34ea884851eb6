/*
 * Tests PcmBuffer storage and AudioConverter: sample type, layout, channel count and rate. sine()
 * makes test tones and level() measures how much of a frequency is left after conversion. The
 * static convert() handles a whole buffer at once, while a converter object keeps its state
 * between process() calls, so that a stream may arrive in pieces.
 */
#include "platform/audio/AudioConverter.h"
#include "platform/audio/PcmBuffer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace wenmar::platform;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<PcmBuffer> sine(const AudioFormat& f, double hz, uint32_t frames, float amp = 0.5f) {
    auto b = PcmBuffer::make(f, frames);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < f.channels; ++c)
            b->setSample(i, c, amp * float(std::sin(2 * kPi * hz * i / f.sampleRate)));
    // make() sets the capacity; the number of frames in use has to be set separately.
    b->setFrameLength(frames);
    return b;
}

// Amplitude of a frequency in a channel (a single DFT bin), over [from, to).
double level(const PcmBuffer& b, uint32_t ch, double hz, uint32_t from, uint32_t to) {
    double re = 0, im = 0;
    for (uint32_t i = from; i < to; ++i) {
        double a = 2 * kPi * hz * i / b.format().sampleRate;
        re += b.sample(i, ch) * std::cos(a);
        im += b.sample(i, ch) * std::sin(a);
    }
    // A sine of amplitude A sums to about A * N / 2 over N frames, so the factor 2 / N gives A
    // back. This is exact when the range holds whole periods.
    return 2 * std::sqrt(re * re + im * im) / (to - from);
}

}  // namespace

TEST(PcmBuffer, LayoutsAndTypes) {
    auto planar = PcmBuffer::make(AudioFormat::standard(16000, 2), 4);
    ASSERT_TRUE(planar);
    EXPECT_NE(planar->floatChannel(1), nullptr);
    EXPECT_EQ(planar->floatChannel(2), nullptr);
    EXPECT_EQ(planar->int16Channel(0), nullptr);
    auto inter = PcmBuffer::make(AudioFormat{16000, 2, SampleType::Int16, true}, 4);
    EXPECT_NE(inter->int16Channel(0), nullptr);
    EXPECT_EQ(inter->int16Channel(1), nullptr);  // one interleaved block
    inter->setSample(1, 1, 0.5f);
    // Frame 1, channel 1 of two interleaved channels lies at 1 * 2 + 1 = 3, and 0.5 * 32768 is
    // 16384.
    EXPECT_EQ(inter->int16Channel(0)[3], 16384);
    // An invalid format or a capacity of zero gives null, so callers must check the result.
    EXPECT_EQ(PcmBuffer::make(AudioFormat{}, 4), nullptr);
    EXPECT_EQ(PcmBuffer::make(AudioFormat::standard(16000, 1), 0), nullptr);
    // A length above the capacity is cut to it: 9 becomes 4.
    planar->setFrameLength(9);
    EXPECT_EQ(planar->frameLength(), 4u);
}

TEST(AudioConverter, TypeLayoutAndChannels) {
    struct Case { AudioFormat from, to; float in0, in1, out0, out1; };
    const AudioFormat f2{48000, 2, SampleType::Float32, false}, i2{48000, 2, SampleType::Int16, true},
        f1{48000, 1, SampleType::Float32, false}, fi2{48000, 2, SampleType::Float32, true};
    // For the mono mean, (0.25 - 0.75) / 2 is -0.25. The unequal inputs also show swapped
    // channels.
    const Case cases[] = {
        {i2, f2, 0.25f, -0.5f, 0.25f, -0.5f},     // int16 interleaved to standard
        {f2, fi2, 0.25f, -0.5f, 0.25f, -0.5f},    // to interleaved
        {f2, f1, 0.25f, -0.75f, -0.25f, 0},       // two to mono: the mean
        {f1, fi2, 0.25f, 0, 0.25f, 0.25f},        // mono to both channels
    };
    for (const auto& c : cases) {
        auto in = PcmBuffer::make(c.from, 8);
        for (uint32_t i = 0; i < 8; ++i) {
            in->setSample(i, 0, c.in0);
            in->setSample(i, 1, c.in1);
        }
        in->setFrameLength(8);
        auto out = AudioConverter::convert(*in, c.to);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->frameLength(), 8u);
        // The tolerance leaves room for int16 rounding, where one step is about 0.00003.
        EXPECT_NEAR(out->sample(5, 0), c.out0, 1e-4);
        if (c.to.channels > 1) {
            EXPECT_NEAR(out->sample(5, 1), c.out1, 1e-4);
        }
    }
}

TEST(AudioConverter, RateKeepsToneAndLength) {
    struct Case { double from, to, hz; };
    for (const Case c : {Case{22050, 48000, 440}, Case{48000, 16000, 1000}, Case{44100, 48000, 3000}}) {
        auto in = sine(AudioFormat::standard(c.from, 1), c.hz, uint32_t(c.from));  // one second
        auto out = AudioConverter::convert(*in, AudioFormat::standard(c.to, 1));
        ASSERT_TRUE(out);
        EXPECT_NEAR(double(out->frameLength()), c.to, 1.0) << c.from << "→" << c.to;
        uint32_t n = out->frameLength();
        // The first and last tenth are left out, because the tone starts and ends abruptly there
        // and the filter has no full signal to work on.
        EXPECT_NEAR(level(*out, 0, c.hz, n / 10, n - n / 10), 0.5, 0.01) << c.from << "→" << c.to;
    }
    // A tone above the new Nyquist frequency is removed, not folded back.
    auto high = sine(AudioFormat::standard(48000, 1), 10000, 48000);
    auto down = AudioConverter::convert(*high, AudioFormat::standard(16000, 1));
    // At 16 kHz the limit is 8000 Hz, so an unfiltered 10000 Hz tone would show up at 16000 -
    // 10000 = 6000 Hz.
    EXPECT_LT(level(*down, 0, 6000, 1600, 14400), 0.01);
}

TEST(AudioConverter, StreamInPiecesMatchesOneStream) {
    const AudioFormat from = AudioFormat::standard(22050, 1), to = AudioFormat::standard(48000, 1);
    auto whole = sine(from, 300, 4410);
    // One converter for each stream: the state left by one must not reach the other.
    AudioConverter once(from, to), pieces(from, to);
    // 4410 frames at 22050 Hz last 0.2 s, about 9600 frames at 48 kHz, so 20000 is room enough.
    auto a = PcmBuffer::make(to, 20000), b = PcmBuffer::make(to, 20000);
    ASSERT_TRUE(once.process(*whole, *a));
    for (uint32_t at = 0; at < 4410; at += 441) {
        auto part = PcmBuffer::make(from, 441);
        part->copyFrames(*whole, at, 0, 441);
        part->setFrameLength(441);
        // process() appends to b, which therefore grows over the ten pieces to the length of the
        // whole stream.
        ASSERT_TRUE(pieces.process(*part, *b));
    }
    ASSERT_NEAR(double(a->frameLength()), double(b->frameLength()), 1.0);
    // The lengths may differ by one frame, so only the common part is compared.
    const uint32_t n = std::min(a->frameLength(), b->frameLength());
    for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(a->sample(i, 0), b->sample(i, 0), 1e-5) << i;
    // A buffer of another format is refused.
    auto other = sine(AudioFormat::standard(16000, 1), 300, 100);
    EXPECT_FALSE(pieces.process(*other, *b));
}
