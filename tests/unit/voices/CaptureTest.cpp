// The output capture that "read" recordings hear her voice through.
#include "fakes/FakeLocalVoice.h"
#include "fakes/FakePlatform.h"
#include "fakes/NullAudioDevice.h"
#include "voice/AudioHub.h"
#include "voice/VoiceBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace wenmar::voice {
namespace {

// Fixture with two engines made by the one fake factory, the hub's and the bridge's own, and a
// sink that records which engine each buffer came from. The bridge keeps a plain pointer to the
// hub, so it is declared after the hub and goes first.
struct Capture {
    Capture() {
        fp.platform.audio = &audio;
        hub = std::make_unique<AudioHub>(audio.makeEngine());
        // Has to be read before the bridge is built: the bridge gets its engine from the same
        // factory, and last() then gives that device.
        hubDevice = audio.last();
        VoiceBridge::Setup setup;
        setup.hub = hub.get();
        setup.loadVoice = [this](const std::string& folder) -> std::shared_ptr<LocalVoice> {
            return folder == "voice" ? zh : nullptr;
        };
        bridge = std::make_unique<VoiceBridge>(fp.platform, setup);
        ownDevice = audio.last();
        settle([&] { return !bridge->intlLoading(); });
    }
    // Nothing else runs the fake loop, so waiting means draining it here. The condition is tested
    // before each drain, so one that already holds returns at once with queued tasks still
    // waiting. The limit is 20 s of real time.
    template <class Pred>
    bool settle(Pred pred) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            fp.loop.drain();
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // A sink that counts what it gets, per engine.
    CaptureSink sink(int tag) {
        return [this, tag](const platform::PcmBuffer& b, const platform::AudioTime& t, const void* engine) {
            std::lock_guard lock(mu);
            // A set, so many buffers from one engine leave one entry; only frames grows with each
            // buffer.
            got.insert({tag, engine});
            frames += b.frameLength();
            EXPECT_TRUE(t.hostTimeValid);
        };
    }
    void speak() {
        bridge->onMessage({{"cmd", "speak"}, {"id", "r"}, {"text", "你好"}});
        // The own output opening is the sign that a voice has started the engine. If it is still
        // open from an earlier call, this returns at once.
        ASSERT_TRUE(settle([&] { return ownDevice->outputOpen; }));
    }
    bool tapped(platform::AudioEngine& e) { return e.mainMixerNode().hasTap(0); }

    fakes::FakePlatform fp;
    fakes::FakeAudioEngineFactory audio;
    std::unique_ptr<AudioHub> hub;
    fakes::NullAudioDevice* hubDevice = nullptr;
    fakes::NullAudioDevice* ownDevice = nullptr;
    std::shared_ptr<fakes::FakeLocalVoice> zh = std::make_shared<fakes::FakeLocalVoice>("小暖", 22050);
    std::unique_ptr<VoiceBridge> bridge;
    std::mutex mu;
    std::set<std::pair<int, const void*>> got;
    int64_t frames = 0;
};

}  // namespace

TEST(OutputCapture, EnginesThatStartLaterAreTappedWhenAVoiceStartsThem) {
    Capture c;
    c.bridge->setCapture(c.sink(1));
    EXPECT_FALSE(c.tapped(c.bridge->engine()));
    EXPECT_FALSE(c.tapped(c.hub->engine())) << "neither engine runs: no tap";
    ASSERT_TRUE(c.hub->start());
    EXPECT_FALSE(c.tapped(c.hub->engine())) << "started by other means: not yet";
    c.speak();
    EXPECT_TRUE(c.tapped(c.bridge->engine()));
    EXPECT_TRUE(c.tapped(c.hub->engine()));
    c.ownDevice->pullFor(8192);
    c.hubDevice->pullFor(8192);
    std::lock_guard lock(c.mu);
    EXPECT_EQ(c.got, (std::set<std::pair<int, const void*>>{{1, &c.bridge->engine()}, {1, &c.hub->engine()}}));
    // Two devices pull 8192 frames each, 16384 in all: every frame reaches the sink once.
    EXPECT_EQ(c.frames, 4 * 4096);
}

TEST(OutputCapture, ANewSinkReplacesTheTapsAndNoneRemovesThem) {
    Capture c;
    ASSERT_TRUE(c.hub->start());
    c.speak();
    // Both engines run by now, so the sink is tapped in without another voice starting.
    c.bridge->setCapture(c.sink(1));
    c.bridge->setCapture(c.sink(2));
    c.ownDevice->pullFor(4096);
    c.hubDevice->pullFor(4096);
    {
        std::lock_guard lock(c.mu);
        EXPECT_EQ(c.got, (std::set<std::pair<int, const void*>>{{2, &c.bridge->engine()}, {2, &c.hub->engine()}}));
        EXPECT_EQ(c.frames, 2 * 4096) << "one tap per engine";
    }
    c.bridge->setCapture(nullptr);
    EXPECT_FALSE(c.tapped(c.bridge->engine()));
    EXPECT_FALSE(c.tapped(c.hub->engine()));
    // Speaking is what installs taps on engines in the first test, so it is repeated here without
    // a sink.
    c.speak();
    EXPECT_FALSE(c.tapped(c.bridge->engine())) << "no sink: later voices install no tap";
}

}  // namespace wenmar::voice
