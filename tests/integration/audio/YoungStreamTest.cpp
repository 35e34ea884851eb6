// A stream's first second: a source that was asleep when the stream was made (an idle
// sink's monitor, a suspended card) delivers its first samples late, and they must still
// carry the moment they were captured, not the moment the stream was made.
#include "PulseServer.h"

#include "base/GLibLoop.h"
#include "platform/audio/linux/PulseAudioDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

using namespace wenmar;
using namespace wenmar::platform;
using platform::linux_::PulseAudioDevice;
using platform::linux_::PulseOptions;
using audiotest::PulseServer;

namespace {

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Each block as it arrives: when it came and when the device says it was captured.
class Arrivals final : public AudioDeviceClient {
public:
    struct Block {
        double arrived, captured;
        uint32_t frames;
    };
    std::mutex mu;
    std::vector<Block> blocks;
    double rate = 48000;
    void renderOutput(float* out, uint32_t frames, const OutputTiming&) override {
        if (out) std::fill(out, out + frames, 0.0f);
    }
    void deliverInput(const float*, uint32_t frames, double captureTime) override {
        std::lock_guard lock(mu);
        blocks.push_back({monotonic(), captureTime, frames});
    }
    void deviceFailed(const AudioError&) override {}
};

}  // namespace

TEST(YoungStream, FirstSamplesOfASleepingSourceKeepTheirMoment) {
    PulseServer server;
    if (!server.ok()) GTEST_SKIP() << "no PulseAudio server: " << server.why();
    for (int round = 0; round < 3; ++round) {
        // A new null sink renders a long block and sleeps through it: its monitor gives
        // nothing for up to seconds, then runs at the pace asked for.
        const std::string sink = "wenmar_sleepy_" + std::to_string(getpid()) + "_" + std::to_string(round);
        ASSERT_FALSE(server.load("module-null-sink", "sink_name=" + sink + " rate=48000 channels=1").empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 400 * round));
        PulseOptions options;
        options.source = sink + ".monitor";
        PulseAudioDevice device(options);
        ASSERT_EQ(device.inputFormat().channels, 1u);
        Arrivals client;
        const double opened = monotonic();
        ASSERT_FALSE(device.startInput(client));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        device.stop();

        std::lock_guard lock(client.mu);
        ASSERT_FALSE(client.blocks.empty());
        // Age of each block's last sample when it came: never in the future, and never
        // the stream's age before the source woke up.
        double oldest = -1, newest = 1;
        for (const auto& b : client.blocks) {
            const double age = b.arrived - (b.captured + double(b.frames) / 48000);
            oldest = std::max(oldest, age);
            newest = std::min(newest, age);
        }
        std::printf("sink made %.0f ms before: first samples %.3f s after the stream was made; blocks %.3f to %.3f s old\n",
                    300.0 + 400 * round, client.blocks.front().arrived - opened, newest, oldest);
        EXPECT_GT(newest, -0.02);
        EXPECT_LT(oldest, 0.1);
    }
}
