#include "fakes/NullAudioDevice.h"
#include "platform/audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

using namespace wenmar;
using namespace wenmar::platform;
using fakes::NullAudioDevice;

namespace {

struct Rig {
    explicit Rig(std::function<void(NullAudioDevice&)> setup = {}) {
        auto d = std::make_unique<NullAudioDevice>();
        if (setup) setup(*d);
        // The engine owns the device after the move below; this pointer serves to steer it and is
        // good only while the engine lives.
        device = d.get();
        engine = std::make_unique<AudioEngine>(std::move(d));
    }
    // Attaches before connecting, since a connection needs a node the engine knows. This works on
    // a stopped and on a running engine.
    std::shared_ptr<AudioPlayerNode> player(const AudioFormat& f) {
        auto p = std::make_shared<AudioPlayerNode>();
        engine->attach(p);
        EXPECT_TRUE(engine->connect(*p, engine->mainMixerNode(), f));
        return p;
    }
    NullAudioDevice* device;
    std::unique_ptr<AudioEngine> engine;
};

// With one value in every frame, a test can look at any position without working out where a
// converter or mixer has put it.
std::shared_ptr<PcmBuffer> constant(const AudioFormat& f, uint32_t frames, float v) {
    auto b = PcmBuffer::make(f, frames);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < f.channels; ++c) b->setSample(i, c, v);
    b->setFrameLength(frames);
    return b;
}

struct Block {
    std::vector<float> ch0;
    AudioTime time;
    AudioFormat format;
};

// The returned block refers to the caller's vector, so the vector must be alive whenever the
// device is pulled or pushed with the tap in place. The samples of channel 0 are copied out, which
// lets the tests read them after the call.
AudioTapBlock recordInto(std::vector<Block>& blocks) {
    return [&blocks](const PcmBuffer& b, const AudioTime& t) {
        Block k{{}, t, b.format()};
        for (uint32_t i = 0; i < b.frameLength(); ++i) k.ch0.push_back(b.sample(i, 0));
        blocks.push_back(std::move(k));
    };
}

}  // namespace

TEST(AudioEngine, MixesPlayersInTheMixerFormat) {
    Rig rig;
    const AudioFormat mix = rig.engine->mainMixerNode().outputFormat(0);
    EXPECT_EQ(mix, AudioFormat::standard(48000, 2));
    auto a = rig.player(AudioFormat::standard(48000, 2));
    auto b = rig.player(AudioFormat{24000, 1, SampleType::Int16, true});
    ASSERT_FALSE(rig.engine->start());
    EXPECT_TRUE(a->scheduleBuffer(constant(AudioFormat::standard(48000, 2), 4800, 0.25f)));
    // 2400 frames at 24 kHz last 0.1 s, as long as the 4800 frames of the other player.
    EXPECT_TRUE(b->scheduleBuffer(constant(AudioFormat{24000, 1, SampleType::Int16, true}, 2400, 0.125f)));
    EXPECT_TRUE(a->play());
    auto silent = rig.device->pull(480);  // b not playing yet: a alone
    // The output is interleaved stereo: frame 200 has its left sample at 400 and its right one at
    // 401.
    EXPECT_FLOAT_EQ(silent[2 * 200], 0.25f);
    EXPECT_FLOAT_EQ(silent[2 * 200 + 1], 0.25f);
    EXPECT_TRUE(b->play());
    auto both = rig.device->pull(960);
    // 0.25 + 0.125 = 0.375. Frame 500 is well past the converter's start, and the tolerance allows
    // for its ripple.
    EXPECT_NEAR(both[2 * 500], 0.375f, 2e-3);      // converted from 24 kHz int16 mono, on both channels
    EXPECT_NEAR(both[2 * 500 + 1], 0.375f, 2e-3);
    // The sum is clipped for the speaker only.
    auto c = rig.player(AudioFormat::standard(48000, 2));
    c->scheduleBuffer(constant(AudioFormat::standard(48000, 2), 4800, 0.9f));
    c->play();
    // The three players add up to 0.25 + 0.125 + 0.9 = 1.275, which goes out as 1.0.
    EXPECT_FLOAT_EQ(rig.device->pull(10)[0], 1.0f);
}

TEST(AudioEngine, PlayerNeedsConnectionAndRunningEngine) {
    Rig rig;
    auto loose = std::make_shared<AudioPlayerNode>();
    // A player takes a buffer only when it is attached, connected and the buffer holds frames;
    // each refusal is tried in turn.
    EXPECT_FALSE(loose->scheduleBuffer(constant(AudioFormat::standard(48000, 1), 10, 0.1f)));
    rig.engine->attach(loose);
    EXPECT_FALSE(loose->scheduleBuffer(constant(AudioFormat::standard(48000, 1), 10, 0.1f)));  // not connected
    auto p = rig.player(AudioFormat::standard(48000, 1));
    EXPECT_FALSE(p->scheduleBuffer(PcmBuffer::make(AudioFormat::standard(48000, 1), 10)));  // empty
    EXPECT_FALSE(p->play());  // engine stopped
    EXPECT_FALSE(p->isPlaying());
    ASSERT_FALSE(rig.engine->start());
    EXPECT_TRUE(p->play());
    // Taking away the connection also ends playing, and play() is refused from then on although
    // the engine still runs.
    rig.engine->disconnectNodeOutput(*p);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_FALSE(p->play());
}

TEST(AudioEngine, CompletionWhenHeardCountingLatency) {
    Rig rig([](NullAudioDevice& d) { d.outputLatency = 0.01; });  // 480 frames queued
    auto p = rig.player(AudioFormat::standard(48000, 2));
    ASSERT_FALSE(rig.engine->start());
    std::vector<int> done;
    p->scheduleBuffer(constant(AudioFormat::standard(48000, 2), 960, 0.1f), [&] { done.push_back(1); });
    p->scheduleBuffer(constant(AudioFormat::standard(48000, 2), 480, 0.1f), [&] { done.push_back(2); });
    p->play();
    // Frames 0…959 mixed by the second pull, heard once 960 + 480 frames have gone out:
    // the pull that starts at frame 1440 is the first to see it.
    for (int i = 0; i < 3; ++i) rig.device->pull(480);
    EXPECT_TRUE(done.empty());
    rig.device->pull(480);
    EXPECT_EQ(done, (std::vector<int>{1}));
    // The second buffer covers frames 960 to 1439 and is heard after 1440 + 480 = 1920 frames,
    // which is where this fifth pull starts.
    rig.device->pull(480);
    EXPECT_EQ(done, (std::vector<int>{1, 2}));
}

TEST(AudioEngine, StopAndResetReleaseScheduledBuffers) {
    Rig rig;
    auto p = rig.player(AudioFormat::standard(48000, 1));
    ASSERT_FALSE(rig.engine->start());
    int done = 0;
    for (int i = 0; i < 3; ++i) p->scheduleBuffer(constant(AudioFormat::standard(48000, 1), 4800, 0.1f), [&] { ++done; });
    p->play();
    // Only 480 of 14400 scheduled frames are played, so none of the three buffers has ended by
    // itself and their completions must come from stop().
    rig.device->pull(480);
    rig.engine->stop();
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_FALSE(rig.engine->isRunning());
    // Nothing is left to play after a restart.
    ASSERT_FALSE(rig.engine->start());
    p->play();
    // Silence shows that stop() dropped the buffers as well as completing them; otherwise the rest
    // of the first would be heard here.
    EXPECT_FLOAT_EQ(rig.device->pull(10)[0], 0.0f);
    p->scheduleBuffer(constant(AudioFormat::standard(48000, 1), 4800, 0.1f), [&] { ++done; });
    rig.engine->reset();
    EXPECT_EQ(done, 4);
    p->scheduleBuffer(constant(AudioFormat::standard(48000, 1), 4800, 0.1f), [&] { ++done; });
    // Stopping one player completes its buffers just as stopping or resetting the engine does, so
    // a caller waiting for a completion is released in each case.
    p->stop();
    EXPECT_EQ(done, 5);
}

TEST(AudioEngine, InputTapReblocksWithCaptureTimes) {
    Rig rig([](NullAudioDevice& d) {
        d.input = AudioFormat{48000, 2, SampleType::Float32, true};
        d.inputLatency = 0.005;
    });
    auto& in = rig.engine->inputNode();
    // The node reports separate channels although the device delivers them interleaved.
    EXPECT_EQ(in.outputFormat(0), AudioFormat::standard(48000, 2));
    std::vector<Block> blocks;
    ASSERT_TRUE(in.installTap(0, 1024, std::nullopt, recordInto(blocks)));
    EXPECT_FALSE(in.installTap(0, 1024, std::nullopt, recordInto(blocks)));  // one tap per bus
    ASSERT_FALSE(rig.engine->start());
    EXPECT_TRUE(rig.device->inputOpen);
    // 3000 frames pushed in chunks of 300 frames, each 300 frames of output apart.
    float next = 0;
    for (int k = 0; k < 10; ++k) {
        std::vector<float> chunk;
        for (int i = 0; i < 300; ++i, next += 1) {
            // The value names the frame, and dividing by a power of two keeps it exact in a float.
            // The second channel is negated, so a mix-up of channels would change the sign.
            chunk.push_back(next / 4096.0f);
            chunk.push_back(-next / 4096.0f);
        }
        // Pushed before the pull moves the clock, so the device time is that of the chunk's first
        // frame: chunk k starts at 100 + k * 300 / 48000 s.
        rig.device->push(chunk);
        rig.device->pull(300);
    }
    ASSERT_EQ(blocks.size(), 2u);  // 2 × 1024; 952 frames wait for more
    for (size_t b = 0; b < blocks.size(); ++b) {
        ASSERT_EQ(blocks[b].ch0.size(), 1024u);
        EXPECT_FLOAT_EQ(blocks[b].ch0[0], float(b * 1024) / 4096.0f);
        EXPECT_FLOAT_EQ(blocks[b].ch0[1023], float(b * 1024 + 1023) / 4096.0f);
        EXPECT_TRUE(blocks[b].time.hostTimeValid);
        EXPECT_EQ(blocks[b].time.sampleTime, int64_t(b * 1024));
        // Captured at the device clock (100 s at the start) minus the input latency.
        EXPECT_NEAR(blocks[b].time.hostTime, 100.0 + double(b * 1024) / 48000 - 0.005, 1e-9);
    }
    in.removeTap(0);
    EXPECT_FALSE(in.hasTap(0));
    // 2048 stereo frames would fill two more blocks if the tap were still there.
    rig.device->push(std::vector<float>(4096, 0.0f));
    EXPECT_EQ(blocks.size(), 2u);
}

TEST(AudioEngine, TapInAnotherFormatAndOnARunningEngine) {
    Rig rig([](NullAudioDevice& d) { d.input = AudioFormat{44100, 1, SampleType::Float32, true}; });
    ASSERT_FALSE(rig.engine->start());
    EXPECT_FALSE(rig.device->inputOpen);  // nothing asked for the microphone yet
    std::vector<Block> blocks;
    // Installing a tap on a running engine opens the microphone at once, with no restart.
    ASSERT_TRUE(rig.engine->inputNode().installTap(0, 160, AudioFormat{16000, 1, SampleType::Int16, true}, recordInto(blocks)));
    EXPECT_TRUE(rig.device->inputOpen);
    // 4410 frames at 44.1 kHz are 0.1 s, or ten blocks of 160 at 16 kHz. The tenth stays
    // incomplete until more input arrives.
    rig.device->push(std::vector<float>(4410, 0.5f));
    ASSERT_EQ(blocks.size(), 9u);  // 0.1 s at 16 kHz is 1600 frames, less the converter's look-ahead
    EXPECT_EQ(blocks[0].format, (AudioFormat{16000, 1, SampleType::Int16, true}));
    // Frame 5 * 160 + 80 = 880 lies in the middle of the signal, away from the converter's edges.
    EXPECT_NEAR(blocks[5].ch0[80], 0.5f, 1e-3);
}

TEST(AudioEngine, MixerTapSeesWhatIsHeard) {
    Rig rig([](NullAudioDevice& d) { d.outputLatency = 0.02; });
    auto p = rig.player(AudioFormat::standard(48000, 2));
    std::vector<Block> blocks;
    ASSERT_TRUE(rig.engine->mainMixerNode().installTap(0, 4096, std::nullopt, recordInto(blocks)));
    ASSERT_FALSE(rig.engine->start());
    p->scheduleBuffer(constant(AudioFormat::standard(48000, 2), 48000, 0.3f));
    p->play();
    rig.device->pullFor(9000, 441);
    // Two blocks take 8192 frames; what is mixed after them waits for a third.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].ch0.size(), 4096u);
    EXPECT_FLOAT_EQ(blocks[1].ch0[7], 0.3f);
    // The output latency is added, where an input tap subtracts its own: 4096 / 48000 + 0.02 puts
    // this block about 0.105 s after the start.
    EXPECT_NEAR(blocks[1].time.hostTime, 100.0 + 4096.0 / 48000 + 0.02, 1e-9);  // when it is heard
    EXPECT_EQ(blocks[1].time.sampleTime, 4096);
}

TEST(AudioEngine, StartFailuresLeaveItStopped) {
    Rig noOutput([](NullAudioDevice& d) { d.outputError = AudioError{"wenmar.audio", 1, "no sink"}; });
    auto err = noOutput.engine->start();
    ASSERT_TRUE(err);
    // The text is made of domain, code and message, with spaces between them.
    EXPECT_EQ(err->text(), "wenmar.audio 1 no sink");
    EXPECT_FALSE(noOutput.engine->isRunning());

    Rig noMic([](NullAudioDevice& d) { d.input = AudioFormat{}; });
    EXPECT_FALSE(noMic.engine->inputNode().outputFormat(0).isValid());
    std::vector<Block> blocks;
    // The tap is what makes the engine need an input, so start() has to fail when the device has
    // none.
    noMic.engine->inputNode().installTap(0, 1024, std::nullopt, recordInto(blocks));
    EXPECT_TRUE(noMic.engine->start());
    EXPECT_FALSE(noMic.engine->isRunning());
    // A failed start must not leave the output open behind a stopped engine.
    EXPECT_FALSE(noMic.device->outputOpen);

    // A device that goes away counts as stopped; a start opens it again.
    Rig gone;
    ASSERT_FALSE(gone.engine->start());
    gone.device->fail(AudioError{"wenmar.audio", 5, "server gone"});
    EXPECT_FALSE(gone.engine->isRunning());
    EXPECT_FALSE(gone.engine->start());
    EXPECT_TRUE(gone.engine->isRunning());
    // One open for the first start and one for the start after the failure.
    EXPECT_EQ(gone.device->outputStarts, 2);
}

TEST(AudioEngine, DeviceFailureEndsEveryScheduledBufferAndStopsTaps) {
    Rig rig;
    const AudioFormat mono = AudioFormat::standard(48000, 1);
    auto a = rig.player(mono);
    auto b = rig.player(mono);
    std::vector<Block> mixed, heard;
    rig.engine->mainMixerNode().installTap(0, 480, std::nullopt, recordInto(mixed));
    rig.engine->inputNode().installTap(0, 480, std::nullopt, recordInto(heard));
    ASSERT_FALSE(rig.engine->start());
    int done = 0;
    // Three buffers here and one on b give the four completions expected after the failure,
    // whether a buffer was playing, waiting or never started.
    for (int i = 0; i < 3; ++i) a->scheduleBuffer(constant(mono, 4800, 0.1f), [&] { ++done; });
    b->scheduleBuffer(constant(mono, 4800, 0.1f), [&] { ++done; });  // scheduled, never played
    a->play();
    rig.device->pull(960);
    rig.device->push(std::vector<float>(960, 0.5f));
    // The counts must be above zero first; without that, unchanged counts after the failure would
    // prove nothing.
    const size_t mixedBefore = mixed.size(), heardBefore = heard.size();
    ASSERT_GT(mixedBefore, 0u);
    ASSERT_GT(heardBefore, 0u);

    rig.device->fail(AudioError{"wenmar.audio", 5, "server gone"});
    EXPECT_EQ(done, 4);
    EXPECT_FALSE(rig.engine->isRunning());
    EXPECT_FALSE(a->isPlaying());
    // The player stays connected, but play() needs a running engine.
    EXPECT_FALSE(a->play());
    // A stream that still calls in plays nothing and feeds no tap.
    EXPECT_FLOAT_EQ(rig.device->pull(960)[100], 0.0f);
    rig.device->push(std::vector<float>(960, 0.5f));
    EXPECT_EQ(mixed.size(), mixedBefore);
    EXPECT_EQ(heard.size(), heardBefore);

    // The next start connects again and plays what is scheduled then.
    ASSERT_FALSE(rig.engine->start());
    EXPECT_TRUE(rig.engine->isRunning());
    EXPECT_EQ(rig.device->outputStarts, 2);
    // The taps stay installed through the failure, so the new start opens the microphone again
    // without a call to installTap().
    EXPECT_EQ(rig.device->inputStarts, 2);
    a->scheduleBuffer(constant(mono, 480, 0.25f), [&] { ++done; });
    EXPECT_TRUE(a->play());
    // The new value 0.25 tells this buffer from the old ones at 0.1, which must not come back.
    EXPECT_FLOAT_EQ(rig.device->pull(480)[10], 0.25f);
    // The pull above mixed the whole buffer; its completion comes with a later pull, once the
    // frames count as heard.
    rig.device->pull(480);
    EXPECT_EQ(done, 5);
    EXPECT_GT(mixed.size(), mixedBefore);
}

TEST(AudioEngine, VoiceProcessingSwitchStopsTheEngine) {
    Rig rig([](NullAudioDevice& d) { d.input = AudioFormat{48000, 2, SampleType::Float32, true}; d.cancellerFailures = 1; });
    auto& in = rig.engine->inputNode();
    ASSERT_FALSE(rig.engine->start());
    // This attempt uses up the single planned failure, so the next one succeeds.
    auto err = in.setVoiceProcessingEnabled(true);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "wenmar.audio -10868 voice processing is not available");
    EXPECT_FALSE(rig.engine->isRunning());  // stopped even though it failed
    EXPECT_FALSE(in.isVoiceProcessingEnabled());
    // A failed switch leaves the format as it was, so formats read earlier still hold.
    EXPECT_EQ(in.outputFormat(0), AudioFormat::standard(48000, 2));
    ASSERT_FALSE(rig.engine->start());
    EXPECT_FALSE(in.setVoiceProcessingEnabled(true));
    // A successful switch stops the engine too, so a caller has to start it again, and should read
    // the input format anew because it may have changed.
    EXPECT_FALSE(rig.engine->isRunning());
    EXPECT_TRUE(in.isVoiceProcessingEnabled());
    EXPECT_EQ(in.outputFormat(0), AudioFormat::standard(48000, 1));  // the canceller's, mono
    ASSERT_FALSE(rig.engine->start());
    EXPECT_TRUE(rig.device->inputOpen);  // voice processing needs the microphone
    EXPECT_FALSE(in.setVoiceProcessingEnabled(false));
    EXPECT_FALSE(rig.engine->isRunning());
    // Switching off brings back the device's own two channels.
    EXPECT_EQ(in.outputFormat(0), AudioFormat::standard(48000, 2));
}

// Subtracts the reference as it was `lead` earlier: exact when the engine runs the reference
// that far ahead of the echo.
class LeadCanceller final : public EchoCanceller {
public:
    // The queue starts with one zero for each frame of lead: 0.02 s at 16 kHz makes 320. Its
    // length is the delay and stays the same from then on.
    explicit LeadCanceller(double lead) : lead_(lead), history_(size_t(std::lround(lead * 16000)), 0.0f) {}
    double sampleRate() const override { return 16000; }
    uint32_t frameSize() const override { return 160; }
    double referenceLead() const override { return lead_; }
    void process(const float* mic, const float* reference, float* out) override {
        for (uint32_t i = 0; i < 160; ++i) {
            // Added before the front is read, so a lead of 0 works too: the queue is empty between
            // frames and each sample comes straight out again.
            history_.push_back(reference[i]);
            out[i] = mic[i] - history_.front();
            history_.pop_front();
        }
    }
    void reset() override {}

private:
    double lead_;
    std::deque<float> history_;
};

// The microphone hears the speaker (what was presented at the moment of capture) plus the
// user; with an exact subtracting canceller, only the user must be left. An output stall
// (the stream ran dry, as on a busy desktop) leaves the speaker silent for a while and her
// voice later after it: the reference must keep lining up, also for stalls too small to
// move the alignment by themselves. Capture time stamps that wander under load while the
// samples keep their count must not move it; lost input moves it back at once when the
// device reports it, and after a while when it does not.
TEST(AudioEngine, EchoReferenceLinedUpByLatencies) {
    struct Case {
        double out, in, lead, stall;
        double wander = 0;  // capture stamps off by this much for a while
        double lost = 0;    // input lost this long
        bool reported = true;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {0.03, 0.01, 0, 0},
        {0.1, 0.045, 0, 0},
        {0.03, 0.01, 0.02, 0},
        {0.03, 0.01, 0.02, 0.004},
        {0.03, 0.01, 0.02, 0.03},
        {0.1, 0.045, 0, 0.0125},
        {0.03, 0.01, 0.02, 0, 0.03},
        {0.03, 0.01, 0.02, 0, -0.03},
        {0.03, 0.01, 0.02, 0, 0, 0.03},
        {0.03, 0.01, 0.02, 0, 0, 0.2, false},
    };
    constexpr int kBlocks = 300, kEventAt = 60;
    for (const Case lat : cases) {
        Rig rig([&](NullAudioDevice& d) {
            d.output = AudioFormat{16000, 1, SampleType::Float32, true};
            d.input = AudioFormat{16000, 1, SampleType::Float32, true};
            d.outputLatency = lat.out;
            d.inputLatency = lat.in;
            const double lead = lat.lead;
            d.makeCanceller = [lead] { return std::make_unique<LeadCanceller>(lead); };
        });
        ASSERT_FALSE(rig.engine->inputNode().setVoiceProcessingEnabled(true));
        std::vector<Block> blocks;
        ASSERT_TRUE(rig.engine->inputNode().installTap(0, 320, std::nullopt, recordInto(blocks)));
        auto p = rig.player(AudioFormat::standard(16000, 1));
        ASSERT_FALSE(rig.engine->start());
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        const uint32_t herFrames = kBlocks * 160;
        auto her = PcmBuffer::make(AudioFormat::standard(16000, 1), herFrames);
        for (uint32_t i = 0; i < herFrames; ++i) her->setSample(i, 0, noise(rng));
        her->setFrameLength(herFrames);
        p->scheduleBuffer(her);
        p->play();

        const int64_t outLag = std::llround(lat.out * 16000), inLag = std::llround(lat.in * 16000);
        std::vector<float> heard(size_t(herFrames) * 2, 0.0f);  // by presentation frame
        std::vector<float> user;
        int64_t elapsed = 0, captured = 0;  // frames of time (the stall counted) pulled, captured
        size_t settleFrom = 0, settleTo = 0;  // where the output may be off after lost input
        for (int k = 0; k < kBlocks; ++k) {
            if (k == kEventAt && lat.stall > 0) {
                rig.device->stall(lat.stall);
                elapsed += std::llround(lat.stall * 16000);
            }
            auto out = rig.device->pull(160);
            for (int i = 0; i < 160; ++i) heard[size_t(elapsed + outLag + i)] = out[size_t(i)];
            elapsed += 160;
            if (k >= kEventAt && k < kEventAt + std::lround(lat.lost * 100)) {  // captured, never delivered
                if (k == kEventAt) {
                    settleFrom = user.size();
                    settleTo = settleFrom + size_t(lat.reported ? 0.05 * 16000 : 1.2 * 16000);
                    if (lat.reported) rig.device->reportLostInput();
                }
                captured = elapsed;
                continue;
            }
            // The microphone runs on through a stall: it captured all since its last push.
            std::vector<float> mic(size_t(elapsed - captured));
            for (size_t i = 0; i < mic.size(); ++i) {
                const int64_t at = captured + int64_t(i) - inLag;
                float u = 0.2f * float(std::sin(0.05 * double(user.size())));
                user.push_back(u);
                mic[i] = u + (at >= 0 ? heard[size_t(at)] : 0.0f);
            }
            // Stamps that drift off over half a second and come back after two.
            const double off = lat.wander * std::clamp(std::min(k - kEventAt, kEventAt + 200 - k) / 50.0, 0.0, 1.0);
            rig.device->clock = [&, captured, off] { return 100.0 + double(captured) / 16000 + off; };
            captured = elapsed;
            rig.device->push(mic);
            rig.device->clock = nullptr;
        }
        std::vector<float> got;
        for (auto& b : blocks) got.insert(got.end(), b.ch0.begin(), b.ch0.end());
        ASSERT_GT(got.size(), 40000u);
        double worst = 0;
        for (size_t i = 1600; i < got.size(); ++i)
            if (i < settleFrom || i >= settleTo) worst = std::max(worst, double(std::fabs(got[i] - user[i])));
        EXPECT_LT(worst, 1e-5) << "latencies " << lat.out << " " << lat.in << ", lead " << lat.lead << ", stall "
                               << lat.stall << ", wander " << lat.wander << ", lost " << lat.lost
                               << (lat.reported ? " reported" : "");
    }
}

// The canceller's rate differs from the microphone's: the input is converted on the way in,
// also when the device delivers large chunks.
TEST(AudioEngine, VoiceProcessedInputComesAtTheCancellersRate) {
    Rig rig([](NullAudioDevice& d) {
        d.input = AudioFormat{8000, 2, SampleType::Float32, true};
        d.makeCanceller = [] { return std::make_unique<fakes::SubtractingCanceller>(16000, 160); };
    });
    ASSERT_FALSE(rig.engine->inputNode().setVoiceProcessingEnabled(true));
    // The tap format follows the canceller, 16 kHz mono, and not the 8 kHz stereo device.
    EXPECT_EQ(rig.engine->inputNode().outputFormat(0), AudioFormat::standard(16000, 1));
    std::vector<Block> blocks;
    ASSERT_TRUE(rig.engine->inputNode().installTap(0, 1024, std::nullopt, recordInto(blocks)));
    ASSERT_FALSE(rig.engine->start());
    rig.device->pull(480);  // the output runs, silent: nothing to cancel
    std::vector<float> chunk;
    // 16000 frames at 8 kHz are two seconds. Both channels carry the same value, so their mean
    // keeps the amplitude of 0.3.
    for (int i = 0; i < 16000; ++i) {
        float v = 0.3f * float(std::sin(2 * 3.14159265358979 * 200 * i / 8000.0));
        chunk.push_back(v);
        chunk.push_back(v);
    }
    rig.device->push(chunk);  // two seconds at once
    size_t frames = 0;
    for (auto& b : blocks) frames += b.ch0.size();
    // Two seconds at 16 kHz are 32000 frames. Up to 1023 may wait for a full tap block, and the
    // rest of the 1100 covers what converter and canceller hold back.
    EXPECT_NEAR(double(frames), 32000, 1100);  // 16 kHz, less what waits for a full block
    ASSERT_GT(blocks.size(), 10u);
    float peak = 0;
    // Block 10 lies well past the start. At 80 frames a period, its 1024 frames hold twelve full
    // periods, so the peak is sure to be among them.
    for (float v : blocks[10].ch0) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.3f, 0.02f);
}
