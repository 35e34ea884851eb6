/*
 * Tests voice::AudioHub on a real AudioEngine whose device is a NullAudioDevice. Hub builds that
 * chain and keeps a plain pointer to the device, through which the tests plan failures and read
 * counters. Switching echo cancelling may stop the engine, and start() is what brings it back, so
 * the tests check the return value, the running state and the error text together.
 */
#include "fakes/NullAudioDevice.h"
#include "voice/AudioHub.h"

#include <gtest/gtest.h>

using namespace wenmar;
using fakes::NullAudioDevice;

namespace {

struct Hub {
    explicit Hub(std::function<void(NullAudioDevice&)> setup = {}) {
        auto d = std::make_unique<NullAudioDevice>();
        // Runs before the engine receives the device, so planned failures are in place from its
        // first use.
        if (setup) setup(*d);
        // Taken before the move below empties d. The hub's engine owns the device, so this pointer
        // is good only while hub lives.
        device = d.get();
        hub = std::make_unique<voice::AudioHub>(std::make_unique<platform::AudioEngine>(std::move(d)));
    }
    NullAudioDevice* device;
    std::unique_ptr<voice::AudioHub> hub;
};

}  // namespace

TEST(AudioHub, SwitchingOnWhenAlreadyOnKeepsTheEngineRunning) {
    Hub h;
    EXPECT_TRUE(h.hub->ensureEchoCancel(true));
    EXPECT_TRUE(h.hub->echoCancel());
    ASSERT_TRUE(h.hub->start());
    // Compared with a later count instead of zero, as the first switch may already have stopped
    // the device.
    const int stops = h.device->stops;
    EXPECT_TRUE(h.hub->ensureEchoCancel(true));
    EXPECT_TRUE(h.hub->engine().isRunning());
    EXPECT_EQ(h.device->stops, stops);
}

TEST(AudioHub, SwitchingOffStopsTheEngineUntilTheNextStart) {
    Hub h;
    ASSERT_TRUE(h.hub->ensureEchoCancel(true));
    ASSERT_TRUE(h.hub->start());
    auto player = std::make_shared<platform::AudioPlayerNode>();
    h.hub->engine().attach(player);
    h.hub->engine().connect(*player, h.hub->engine().mainMixerNode(), platform::AudioFormat::standard(48000, 1));
    bool released = false;
    // One second of audio. No frame is pulled in this test, so the completion can only come from
    // the switch, not from playing to the end.
    auto buffer = platform::PcmBuffer::make(platform::AudioFormat::standard(48000, 1), 48000);
    buffer->setFrameLength(48000);
    ASSERT_TRUE(player->scheduleBuffer(buffer, [&] { released = true; }));
    player->play();
    EXPECT_TRUE(h.hub->ensureEchoCancel(false));
    EXPECT_FALSE(h.hub->echoCancel());
    EXPECT_FALSE(h.hub->engine().isRunning());
    EXPECT_TRUE(released);  // what was playing is silenced
    EXPECT_TRUE(h.hub->start());
    EXPECT_TRUE(h.hub->engine().isRunning());
    EXPECT_FALSE(h.hub->engine().inputNode().isVoiceProcessingEnabled());
}

TEST(AudioHub, RetriesOnceAfterAReset) {
    Hub once([](NullAudioDevice& d) { d.cancellerFailures = 1; });
    EXPECT_TRUE(once.hub->ensureEchoCancel(true));
    EXPECT_TRUE(once.hub->echoCancel());
    EXPECT_EQ(once.hub->lastError(), "");

    Hub twice([](NullAudioDevice& d) {
        // Each attempt uses up one planned failure: 3 less two attempts leaves 1.
        d.cancellerFailures = 3;
        d.cancellerError = platform::AudioError{"wenmar.audio", -50, "canceller refused"};
    });
    EXPECT_FALSE(twice.hub->ensureEchoCancel(true));
    EXPECT_FALSE(twice.hub->echoCancel());
    EXPECT_EQ(twice.hub->lastError(), "wenmar.audio -50 canceller refused");
    EXPECT_EQ(twice.device->cancellerFailures, 1);  // two attempts, no third
    // A later success empties the error.
    twice.device->cancellerFailures = 0;
    EXPECT_TRUE(twice.hub->ensureEchoCancel(true));
    EXPECT_EQ(twice.hub->lastError(), "");
}

TEST(AudioHub, StartOnlyWhenAskedAndOnlyOnce) {
    Hub h;
    EXPECT_FALSE(h.hub->engine().isRunning());  // never by itself
    EXPECT_TRUE(h.hub->start());
    EXPECT_TRUE(h.hub->start());
    // The second start() reports success without opening the output again.
    EXPECT_EQ(h.device->outputStarts, 1);

    Hub broken([](NullAudioDevice& d) { d.outputError = platform::AudioError{"wenmar.audio", 1, "no sink"}; });
    EXPECT_FALSE(broken.hub->start());
    EXPECT_FALSE(broken.hub->engine().isRunning());
}

TEST(AudioHub, SharedUsesTheGivenFactory) {
    fakes::FakeAudioEngineFactory factory;
    // Set before shared() is first called here, so that the hub gets its engine from this factory.
    // Both calls then give one object and one device.
    voice::AudioHub::use(&factory);
    auto& a = voice::AudioHub::shared();
    auto& b = voice::AudioHub::shared();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(factory.devices.size(), 1u);
    EXPECT_FALSE(a.echoCancel());
    EXPECT_EQ(a.lastError(), "");
}
