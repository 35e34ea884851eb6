/*
 * Feeds hand-made PCM buffers with chosen host times to studio::StudioAudio and reads back what
 * reached the fake writer. The time given to write(), relative to the recording's start, decides
 * where a buffer lies in the file, and the optional pointer tells apart sources that are to be
 * mixed. The file is created by the first buffer that can be written, so the tests look at it only
 * after such a write. finish() completes the file, and buffers that come later are ignored.
 */
#include "fakes/FakeLoop.h"
#include "fakes/FakeMedia.h"
#include "studio/StudioAudio.h"

#include <gtest/gtest.h>

#include <thread>

using namespace wenmar;
using platform::AudioFormat;
using platform::AudioTime;
using platform::PcmBuffer;

namespace {

constexpr double kStart = 10.0;
constexpr double kRate = 48000;

// A constant level rather than a wave, so a nonzero tone has no zero samples that could be
// mistaken for filled-in silence.
std::shared_ptr<PcmBuffer> tone(uint32_t frames, float value = 0.5f, AudioFormat f = AudioFormat::standard(kRate, 1)) {
    auto b = PcmBuffer::make(f, frames);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < f.channels; ++c) b->setSample(i, c, value);
    b->setFrameLength(frames);
    return b;
}

AudioTime at(double seconds) { return AudioTime{kStart + seconds, true, 0, kRate}; }

struct Timeline : ::testing::Test {
    fakes::FakeLoop loop;
    fakes::FakeAudioFileWriterFactory files;
    // Declared after files and loop because it is constructed with them; it is also destroyed
    // before them.
    studio::StudioAudio audio{"rec.m4a", kStart, files, loop};
    // at(0) throws if no file was created, so call this only after a buffer has been accepted.
    fakes::FakeAudioFileWriterFactory::File& file() { return *files.files.at(0); }
};

// Frames of silence (exact zeros) at the start of the file.
int64_t leadingSilence(const fakes::FakeAudioFileWriterFactory::File& f) {
    int64_t n = 0;
    while (n < f.frames() && f.samples[size_t(n)] == 0.0f) ++n;
    return n;
}

}  // namespace

TEST_F(Timeline, AFirstBufferTwoSecondsLateGetsTwoSecondsOfSilenceInBlocks) {
    audio.write(*tone(4096), at(2.0));
    audio.finish();
    EXPECT_EQ(leadingSilence(file()), 96000);
    EXPECT_EQ(file().frames(), 96000 + 4096);
    EXPECT_EQ(audio.written(), 96000 + 4096);
    // The limit covers the write of the tone as well as those of the silence.
    for (uint32_t w : file().writes) EXPECT_LE(w, studio::StudioAudio::kSilenceBlock);
    EXPECT_TRUE(audio.hasSound());
    EXPECT_TRUE(file().finished);
    EXPECT_EQ(file().settings.sampleRate, kRate);
    EXPECT_EQ(file().settings.channels, 1u);
    EXPECT_EQ(file().settings.bitRate, 160000);
}

TEST(TimelineGaps, GapsUpToTheSlackStayAndLongerOnesAreFilled) {
    struct Case {
        double gap;  // after the end of the first buffer
        int64_t silence;
    };
    // Times that are exact in binary, so frame counts are too.
    const Case cases[] = {{0.015625, 0}, {0.0234375, 0}, {0.0390625, 1875}, {-0.046875, 0}, {0.5, 24000}};
    // At 48000 Hz the gaps are 750, 1125, 1875, -2250 and 24000 frames. The first two are closed
    // up and the next is filled whole, so the slack lies between 1125 and 1875 frames. The
    // negative gap is an overlap: the second buffer is appended in full, with nothing cut off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        fakes::FakeLoop loop;
        fakes::FakeAudioFileWriterFactory files;
        studio::StudioAudio audio("rec.m4a", kStart, files, loop);
        audio.write(*tone(6000, 1.0f), at(0));  // 125 ms
        audio.write(*tone(480, 1.0f), at(0.125 + c.gap));
        audio.finish();
        const auto& f = *files.files.at(0);
        EXPECT_EQ(f.frames(), 6000 + c.silence + 480);
        EXPECT_EQ(f.samples[6000 + size_t(c.silence)], 1.0f);
        // The frame before the second buffer is silence if the gap was filled, otherwise the last
        // frame of the first buffer.
        EXPECT_EQ(f.samples[6000 + size_t(c.silence) - 1], c.silence ? 0.0f : 1.0f);
    }
}

TEST_F(Timeline, BuffersThatCannotBeWrittenChangeNothing) {
    auto ints = PcmBuffer::make(AudioFormat{kRate, 1, platform::SampleType::Int16, false}, 512);
    ints->setFrameLength(512);
    audio.write(*ints, at(0));
    auto empty = tone(16);
    empty->setFrameLength(0);
    audio.write(*empty, at(0));
    EXPECT_EQ(files.creates, 0) << "no file for an empty or 16-bit buffer";

    // The first accepted buffer fixes the format at 48000 Hz mono. The next two differ in rate or
    // channel count and are dropped, not converted.
    audio.write(*tone(1000), at(0));
    audio.write(*tone(1000, 0.5f, AudioFormat::standard(44100, 1)), at(0.05));
    audio.write(*tone(1000, 0.5f, AudioFormat::standard(kRate, 2)), at(0.05));
    audio.finish();
    EXPECT_EQ(file().frames(), 1000);
}

TEST_F(Timeline, AFailedCreationIsTriedAgainByTheNextBuffer) {
    files.failCreates = 1;
    audio.write(*tone(100), at(0));
    EXPECT_FALSE(audio.hasSound());
    audio.write(*tone(100), at(0.001));
    audio.finish();
    // The failed attempt counts too: one failure and one success.
    EXPECT_EQ(files.creates, 2);
    EXPECT_TRUE(audio.hasSound());
}

TEST_F(Timeline, ABufferAfterTheFinishNeverReopensTheFile) {
    audio.write(*tone(1000), at(0));
    audio.finish();
    ASSERT_TRUE(file().finished);
    audio.write(*tone(1000), at(0.03));
    EXPECT_EQ(files.creates, 1);
    EXPECT_EQ(file().frames(), 1000);

    // A factory of its own, so that its count of creations starts at zero.
    fakes::FakeAudioFileWriterFactory none;
    studio::StudioAudio silent("x.m4a", kStart, none, loop);
    silent.finish();
    silent.write(*tone(1000), at(0));
    EXPECT_EQ(none.creates, 0) << "a recording finished before any sound stays without a file";
}

TEST_F(Timeline, WithoutAHostTimeTheBufferLiesAtTheCurrentMediaTime) {
    // Puts the loop's clock one second past kStart, which gives the 48000 frames of silence. They
    // are in the file without a call to finish().
    loop.advance(kStart + 1.0);
    audio.write(*tone(100), AudioTime{});
    EXPECT_EQ(leadingSilence(file()), 48000);
}

TEST_F(Timeline, TwoEnginesAreMixedOnOneTimelineNotLaidEndToEnd) {
    // Only the addresses matter: they identify the two sources, and the values are never read.
    int a = 0, b = 0;
    const double later = 375 / kRate;  // the second mixer's buffers come 375 frames later
    // Both mixers run for a second; her voice is on the second one only.
    for (int i = 0; i < 12; ++i) {
        double t = i * 4096 / kRate;
        audio.write(*tone(4096, 0.0f), at(t), &a);
        audio.write(*tone(4096, 0.25f), at(t + later), &b);
    }
    audio.finish();
    // 49152 frames plus the offset of 375. Laid end to end, the 24 buffers would make 98304.
    EXPECT_EQ(file().frames(), 12 * 4096 + 375);
    EXPECT_EQ(leadingSilence(file()), 375) << "the second engine's sound keeps its own time";
    EXPECT_FLOAT_EQ(file().samples[1000], 0.25f);
    // The first mixer has ended at this frame, so the last 375 frames come from the second one
    // alone.
    EXPECT_FLOAT_EQ(file().samples[12 * 4096], 0.25f);
}

TEST_F(Timeline, AnEngineThatStopsDeliveringDoesNotHoldTheOtherBack) {
    int a = 0, b = 0;
    audio.write(*tone(4096, 0.1f), at(0), &a);
    for (int i = 0; i < 48; ++i) audio.write(*tone(4096, 0.2f), at(i * 4096 / kRate), &b);
    // Checked before finish(): more than 163840 of the 196608 frames must be out already, although
    // source a fell silent after its first buffer.
    EXPECT_GT(audio.written(), 40 * 4096) << "what the live source passed is written while it runs";
    audio.finish();
    EXPECT_EQ(file().frames(), 48 * 4096);
    EXPECT_FLOAT_EQ(file().samples[10], 0.1f + 0.2f);
}

TEST_F(Timeline, BuffersFromSeveralThreadsAllArrive) {
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s)
        threads.emplace_back([this] {
            // Both threads use the same times and pass no source, so their buffers are appended
            // one after another instead of mixed. They share one StudioAudio without a lock here,
            // so write() has to cope with concurrent calls.
            for (int i = 0; i < 50; ++i) audio.write(*tone(480, 0.1f), at(i * 0.01));
        });
    // All writers must be done before finish(), since later buffers would be ignored.
    for (auto& t : threads) t.join();
    audio.finish();
    EXPECT_EQ(file().frames(), 100 * 480) << "one source: the early ones go straight after";
}
