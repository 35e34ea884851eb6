// The stream of direct speech on a null device: when marks are told, what a clear drops,
// and when it asks to be opened.
#include "fakes/NullAudioDevice.h"
#include "platform/speech/linux/DirectOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wenmar::platform::linux_ {
namespace {

// Ties a DirectOutput to a null device that moves only when a test pulls frames. The output owns
// the device; the raw pointer stays valid only as long as the output lives.
struct Rig {
    Rig() {
        auto d = std::make_unique<fakes::NullAudioDevice>();
        d->outputLatency = 0.05;
        device = d.get();
        out = std::make_unique<DirectOutput>(std::move(d));
        out->setWantsOpen([this] { ++asked; });
    }
    // Samples are interleaved stereo, so n frames take 2n floats.
    std::vector<float> frames(uint32_t n, float v = 0.5f) { return std::vector<float>(size_t(n) * 2, v); }
    bool append(uint32_t n) {
        auto f = frames(n);
        return out->append(f.data(), n, out->epoch());
    }
    void mark(int64_t at, const char* name) {
        out->mark(at, [this, name](double heardAt) { told.emplace_back(name, heardAt); }, out->epoch());
    }
    fakes::NullAudioDevice* device = nullptr;
    std::unique_ptr<DirectOutput> out;
    int asked = 0;
    std::vector<std::pair<std::string, double>> told;
};

// A new stream's first blocks go out before the server has timing: their marks wait for
// the measured timing (told with no frames) instead of taking the guess.
TEST(DirectOutput, MarksOfUnmeasuredBlocksWaitForTheMeasuredTiming) {
    Rig r;
    ASSERT_TRUE(r.append(480));
    ASSERT_FALSE(r.out->open({}));
    r.mark(0, "start");
    r.mark(240, "word");
    std::vector<float> buf(2 * 300);
    r.out->renderOutput(buf.data(), 100, OutputTiming{100.0, 0, false});
    EXPECT_TRUE(r.told.empty());
    r.out->renderOutput(nullptr, 0, OutputTiming{5.0, 0, true});  // frame 100 is heard at 5.0
    ASSERT_EQ(r.told.size(), 1u);
    EXPECT_NEAR(r.told[0].second, 5.0 - 100.0 / 48000, 1e-9);
    r.out->renderOutput(buf.data(), 300, OutputTiming{5.0, 0, true});
    ASSERT_EQ(r.told.size(), 2u);
    EXPECT_NEAR(r.told[1].second, 5.0 + 140.0 / 48000, 1e-9);
}

TEST(DirectOutput, MarksAreToldWhenTheirFrameIsHeard) {
    Rig r;
    ASSERT_TRUE(r.append(480));
    ASSERT_TRUE(r.append(480));
    EXPECT_EQ(r.asked, 1);  // once, for the first samples that wait for a closed stream
    // open returns the error, so an empty result means success.
    ASSERT_FALSE(r.out->open({}));
    r.mark(0, "start");
    r.mark(240, "word");
    r.mark(960, "end");  // after the last frame
    // The first frame of a pull is heard one output latency, 0.05 s, after the pull.
    const double t0 = r.device->now() + 0.05;
    auto a = r.device->pull(100);
    EXPECT_FLOAT_EQ(a[0], 0.5f);
    ASSERT_EQ(r.told.size(), 1u);
    EXPECT_EQ(r.told[0].first, "start");
    EXPECT_NEAR(r.told[0].second, t0, 1e-9);
    const double t1 = r.device->now() + 0.05;
    r.device->pull(200);
    ASSERT_EQ(r.told.size(), 2u);
    // The second pull starts at frame 100, so frame 240 lies 140 frames into it and is heard 140 /
    // 48000 s, about 2.9 ms, after its start.
    EXPECT_NEAR(r.told[1].second, t1 + 140.0 / 48000, 1e-9);
    const double t2 = r.device->now() + 0.05;
    auto b = r.device->pull(1000);
    ASSERT_EQ(r.told.size(), 3u);
    EXPECT_EQ(r.told[2].first, "end");
    // The third pull starts at frame 300, so position 960 comes 660 frames in. No sound has that
    // position; the mark is told when the silence after the speech reaches it.
    EXPECT_NEAR(r.told[2].second, t2 + 660.0 / 48000, 1e-9);
    EXPECT_FLOAT_EQ(b[2 * 659], 0.5f);
    EXPECT_FLOAT_EQ(b[2 * 660], 0.0f);  // silence once the speech has played
    EXPECT_EQ(r.out->end(), 960);
}

TEST(DirectOutput, ClearDropsQueuedSoundMarksAndOlderAppends) {
    Rig r;
    ASSERT_FALSE(r.out->open({}));
    const uint64_t old = r.out->epoch();
    ASSERT_TRUE(r.append(480));
    r.mark(100, "word");
    r.out->clear();
    auto f = r.frames(480);
    // The clear has moved the epoch on, so work prepared before it is refused and cannot slip in
    // behind it.
    EXPECT_FALSE(r.out->append(f.data(), 480, old));
    EXPECT_FALSE(r.out->mark(0, [](double) {}, old));
    auto heard = r.device->pull(480);
    EXPECT_FLOAT_EQ(heard[0], 0.0f);
    EXPECT_TRUE(r.told.empty());
    // Positions go on after a clear.
    EXPECT_EQ(r.out->end(), 480);
    ASSERT_TRUE(r.append(480));
    // Position 480 is the first frame appended after the clear, so even a short pull reaches the
    // mark.
    r.mark(480, "next");
    r.device->pull(10);
    ASSERT_EQ(r.told.size(), 1u);
}

TEST(DirectOutput, AWaitingAppendWakesOnClear) {
    Rig r;
    const uint64_t epoch = r.out->epoch();
    std::atomic<int> result{-1};
    std::thread producer([&] {
        auto f = r.frames(48000);  // 1 s; more than 0.5 s queued makes it wait
        r.out->append(f.data(), 48000, epoch, 0.5);
        result = r.out->append(f.data(), 48000, epoch, 0.5) ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Nobody pulls the device, so the queue cannot drain and only the clear can end the wait. The
    // producer's epoch is then out of date, and its second append returns false.
    EXPECT_EQ(result.load(), -1);
    r.out->clear();
    producer.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(DirectOutput, OpenFailsWithoutASink) {
    auto d = std::make_unique<fakes::NullAudioDevice>();
    d->outputError = AudioError{"wenmar.audio", 1, "no sink"};
    DirectOutput out(std::move(d));
    EXPECT_TRUE(out.open({}));
    EXPECT_FALSE(out.isOpen());
    // A missing device is reported as an error from open, just like a device that fails.
    DirectOutput none(nullptr);
    EXPECT_TRUE(none.open({}));
}

}  // namespace
}  // namespace wenmar::platform::linux_
