#include "PulseServer.h"

#include "base/GLibLoop.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/linux/PulseAudioDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace wenmar;
using namespace wenmar::platform;
using platform::linux_::PulseAudioDevice;
using platform::linux_::PulseOptions;
using audiotest::Background;
using audiotest::PulseServer;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Amplitude of one frequency over a stretch of samples.
double toneLevel(const std::vector<float>& v, double rate, double hz, size_t from, size_t to) {
    // Sums against a cosine and a sine, so the phase at which the tone begins does not matter.
    double re = 0, im = 0;
    to = std::min(to, v.size());
    // An empty stretch, or one beyond the end, counts as silence; the division below would
    // otherwise be by zero.
    if (to <= from) return 0;
    for (size_t i = from; i < to; ++i) {
        double a = 2 * kPi * hz * double(i) / rate;
        re += v[i] * std::cos(a);
        im += v[i] * std::sin(a);
    }
    // A tone of amplitude A over N samples sums to a vector of length A*N/2. With A = 0.5 and N =
    // 12800 that is 3200, and 2 * 3200 / 12800 gives 0.5 back.
    return 2 * std::sqrt(re * re + im * im) / double(to - from);
}

// A plain sum of squares, not a mean: only stretches of equal length compare directly, others must
// be divided by their length first. A range past the end is cut off.
double energy(const std::vector<float>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < std::min(to, v.size()); ++i) e += double(v[i]) * v[i];
    return e;
}

PulseOptions route(const std::string& sink, const std::string& source = "") {
    PulseOptions o;
    o.sink = sink;
    o.source = source;
    return o;
}

template <class Pred>
bool waitFor(Pred pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so one that came true during the last sleep still
    // counts.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Collects what a tap delivers, safe across threads.
struct Recorder {
    std::mutex mu;
    std::vector<float> samples;
    std::vector<AudioTime> times;
    std::vector<uint32_t> sizes;
    AudioFormat format;
    // The block holds a pointer to this recorder, which must outlive the last delivery.
    AudioTapBlock block() {
        return [this](const PcmBuffer& b, const AudioTime& t) {
            // One lock covers the whole block, so times[i] and sizes[i] describe the same
            // delivery. Only channel 0 is kept, which makes samples.size() the sum of the sizes.
            std::lock_guard lock(mu);
            format = b.format();
            for (uint32_t i = 0; i < b.frameLength(); ++i) samples.push_back(b.sample(i, 0));
            times.push_back(t);
            sizes.push_back(b.frameLength());
        };
    }
    size_t count() {
        std::lock_guard lock(mu);
        return samples.size();
    }
};

// One private server for the suite with two null sinks: the speaker and the microphone
// (heard through its monitor). A silent stream keeps each sink at a low latency: an idle
// null sink sleeps for seconds and would only wake up to a new stream that late.
// The sinks are named after the process, so that tests sharing a server do not meet.
struct Room {
    Room() {
        // Without a server ok stays false, and SetUp skips the tests with the server's own reason.
        if (!server.ok()) return;
        ok = !server.load("module-null-sink", "sink_name=" + speaker + " rate=48000 channels=2").empty() &&
             !server.load("module-null-sink", "sink_name=" + mic + " rate=48000 channels=1").empty();
        // exec puts pacat in the place of the shell, so the pid that Background holds is pacat's
        // and ending it stops the stream itself.
        for (const auto& sink : {speaker, mic})
            keepAwake.push_back(std::make_unique<Background>(
                std::vector<std::string>{"sh", "-c",
                                         "exec pacat -p -d " + sink +
                                             " --latency-msec=10 --format=s16le --rate=48000 --channels=1 < /dev/zero"},
                server.dir() / (sink + ".keep")));
        // Long enough for the sinks to leave their idle sleep and take up the streams before the
        // first test measures times.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    // The streams end first. The server, declared first and so destroyed last, then unloads the
    // sinks and deletes the folder with the streams' output files.
    ~Room() { keepAwake.clear(); }
    PulseServer server;
    const std::string speaker = "wenmar_speaker_" + std::to_string(getpid());
    const std::string mic = "wenmar_mic_" + std::to_string(getpid());
    bool ok = false;
    std::vector<std::unique_ptr<Background>> keepAwake;
};

class PulseEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { room = new Room(); }
    static void TearDownTestSuite() {
        delete room;
        room = nullptr;
    }
    // No server at all is a reason to skip; a server that answers but does not load the sinks is a
    // failure.
    void SetUp() override {
        if (!server.ok()) GTEST_SKIP() << "no PulseAudio server: " << server.why();
        ASSERT_TRUE(room->ok) << "null sinks could not be loaded";
    }
    std::unique_ptr<AudioEngine> engine(PulseOptions options) {
        return std::make_unique<AudioEngine>(std::make_unique<PulseAudioDevice>(std::move(options)));
    }
    static Room* room;
    // Bound anew for each test's fixture object, which gtest creates after SetUpTestSuite has set
    // room.
    PulseServer& server = room->server;
    const std::string& speaker = room->speaker;
    const std::string& mic = room->mic;
    // The tests read only its clock, which is the time base that tap times are compared with.
    base::GLibLoop loop;
};
Room* PulseEngine::room = nullptr;


}  // namespace

// Checks the engine from both sides: the completion callback must come when the sound is over, and
// the recorded monitor must hold the tone at its level.
TEST_F(PulseEngine, PlaysABufferHeardOnTheSinkMonitor) {
    const auto recording = server.dir() / "speaker.raw";
    Background parec({"parec", "-d", speaker + ".monitor", "--format=float32le", "--rate=16000", "--channels=1", "--raw",
                      "--latency-msec=20"},
                     recording);
    ASSERT_TRUE(parec.started());
    // Lets parec connect first, so that the start of the tone is in the recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto e = engine(route(speaker));
    auto player = std::make_shared<AudioPlayerNode>();
    e->attach(player);
    // Neither the sink's 48000 Hz nor the recording's 16000 Hz, so the level must also survive the
    // rate conversions on the way.
    const AudioFormat tone{22050, 1, SampleType::Float32, false};
    ASSERT_TRUE(e->connect(*player, e->mainMixerNode(), tone));
    auto buffer = PcmBuffer::make(tone, 22050);
    for (uint32_t i = 0; i < 22050; ++i) buffer->setSample(i, 0, 0.5f * float(std::sin(2 * kPi * 440 * i / 22050.0)));
    buffer->setFrameLength(22050);
    // Zero means not heard yet; the callback stores the time from another thread.
    std::atomic<double> heardAt{0};
    ASSERT_TRUE(player->scheduleBuffer(buffer, [&] { heardAt = loop.now(); }));
    ASSERT_FALSE(e->start());
    ASSERT_TRUE(player->play());
    const double started = loop.now();
    ASSERT_TRUE(waitFor([&] { return heardAt.load() > 0; }, 5.0));
    // Not before the second of sound has gone out; not long after either.
    EXPECT_GE(heardAt - started, 0.98);
    // The buffer lasts 22050 / 22050 = 1 s. The lower bound allows 20 ms because the start is read
    // after play() has returned, the upper one half a second for latency.
    EXPECT_LT(heardAt - started, 1.5);
    // What is still on its way must reach parec before the engine stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e->stop();
    // Waits until parec is gone, so the file is no longer written to when it is read.
    parec.end();

    auto got = audiotest::readFloats(recording);
    ASSERT_GT(got.size(), 16000u);
    // Find the loud second and check that it is the tone at its level.
    size_t best = 0;
    double bestE = 0;
    // A window of one second moved in steps of 50 ms (800 samples), so the best one lies about 25
    // ms from the true start at most.
    for (size_t at = 0; at + 16000 <= got.size(); at += 800) {
        double en = energy(got, at, at + 16000);
        if (en > bestE) bestE = en, best = at;
    }
    // Leaving out 1600 samples (100 ms) at each end more than covers that offset, so only the tone
    // is measured.
    EXPECT_NEAR(toneLevel(got, 16000, 440, best + 1600, best + 14400), 0.5, 0.05);
    // The 12800 samples hold 352 whole periods of 440 Hz and 800 of 1000 Hz, so the tone adds
    // nothing here of its own; a level would be distortion or noise.
    EXPECT_LT(toneLevel(got, 16000, 1000, best + 1600, best + 14400), 0.01);
}

// Sound that starts after a second of silence replaces the silence the server still
// holds; a buffer that follows while the first is heard drops nothing of it.
TEST_F(PulseEngine, SoundAfterSilenceDropsOnlySilence) {
    const auto recording = server.dir() / "after-silence.raw";
    Background parec({"parec", "-d", speaker + ".monitor", "--format=float32le", "--rate=16000", "--channels=1", "--raw",
                      "--latency-msec=20"},
                     recording);
    ASSERT_TRUE(parec.started());
    auto e = engine(route(speaker));
    auto player = std::make_shared<AudioPlayerNode>();
    e->attach(player);
    const AudioFormat mono{48000, 1, SampleType::Float32, false};
    ASSERT_TRUE(e->connect(*player, e->mainMixerNode(), mono));
    ASSERT_FALSE(e->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto tone = [&](double hz) {
        auto b = PcmBuffer::make(mono, 14400);  // 0.3 s
        for (uint32_t i = 0; i < 14400; ++i) b->setSample(i, 0, 0.5f * float(std::sin(2 * kPi * hz * i / 48000.0)));
        b->setFrameLength(14400);
        return b;
    };
    std::atomic<double> firstDone{0}, secondDone{0};
    ASSERT_TRUE(player->scheduleBuffer(tone(440), [&] { firstDone = loop.now(); }));
    const double started = loop.now();
    ASSERT_TRUE(player->play());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(player->scheduleBuffer(tone(660), [&] { secondDone = loop.now(); }));
    ASSERT_TRUE(waitFor([&] { return secondDone.load() > 0; }, 5.0));
    EXPECT_GE(firstDone - started, 0.28) << "a completion never comes before its sound is heard";
    EXPECT_GE(secondDone - started, 0.58);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e->stop();
    parec.end();

    // 10 ms windows of the recording: the loud ones make one run of 0.6 s, nothing lost.
    auto got = audiotest::readFloats(recording);
    size_t first = 0, last = 0, loud = 0;
    for (size_t at = 0; at + 160 <= got.size(); at += 160)
        if (energy(got, at, at + 160) / 160 > 0.01) {
            if (!loud++) first = at;
            last = at;
        }
    ASSERT_GT(loud, 0u);
    EXPECT_NEAR(double(loud) * 0.01, 0.6, 0.03);
    EXPECT_NEAR(double(last - first) / 16000 + 0.01, 0.6, 0.03);
}

// Records a known tone through the tap and checks three things: equal blocks, times that run on
// without a gap, and the level.
TEST_F(PulseEngine, RecordsTheVirtualMicrophoneInBlocksOnTheLoopClock) {
    auto e = engine(route(speaker, mic + ".monitor"));
    const AudioFormat f = e->inputNode().outputFormat(0);
    EXPECT_EQ(f, AudioFormat::standard(48000, 1));
    Recorder rec;
    ASSERT_TRUE(e->inputNode().installTap(0, 1024, f, rec.block()));
    ASSERT_FALSE(e->start());
    const auto wav = server.dir() / "tone.wav";
    ASSERT_EQ(server.run("sox -n -r 48000 -c 1 -b 16 '" + wav.string() + "' synth 1.0 sine 600 vol 0.5"), 0);
    const double before = loop.now();
    Background play({"paplay", "-d", mic, wav.string()}, server.dir() / "paplay.out");
    // paplay returns when the file has been played; the pause after it lets the last blocks
    // arrive.
    ASSERT_EQ(play.wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    e->stop();

    std::lock_guard lock(rec.mu);
    // The one second of tone alone fills 48000 / 1024, about 46 blocks.
    ASSERT_GT(rec.sizes.size(), 40u);
    for (auto n : rec.sizes) ASSERT_EQ(n, 1024u);
    EXPECT_EQ(rec.format, f);
    for (size_t i = 1; i < rec.times.size(); ++i) {
        ASSERT_TRUE(rec.times[i].hostTimeValid);
        // The sample time must advance by exactly one block, or samples were lost or repeated. The
        // host time should advance by 21.3 ms but may jitter by 30 ms.
        EXPECT_EQ(rec.times[i].sampleTime - rec.times[i - 1].sampleTime, 1024);
        EXPECT_NEAR(rec.times[i].hostTime - rec.times[i - 1].hostTime, 1024.0 / 48000, 0.03);
    }
    EXPECT_NEAR(rec.times.front().hostTime, before, 1.0);  // the same clock as the loop's
    // The tone is there, at its level.
    size_t best = 0;
    double bestE = 0;
    // Half a second fits well inside the one-second tone, so the best window needs no trimming at
    // its ends.
    for (size_t at = 0; at + 24000 <= rec.samples.size(); at += 1200) {
        double en = energy(rec.samples, at, at + 24000);
        if (en > bestE) bestE = en, best = at;
    }
    EXPECT_NEAR(toneLevel(rec.samples, 48000, 600, best, best + 24000), 0.5, 0.05);
}

// The room: the engine plays into the microphone sink itself, so the microphone (its
// monitor) hears her voice; the user talks into the same sink while she still speaks.
TEST_F(PulseEngine, EchoCancelledInputKeepsTheUserWhileSheSpeaks) {
    const auto dir = server.dir();
    auto her = audiotest::soundOf("espeak-ng -v en-us+f3 -w '" + (dir / "her.wav").string() +
                                      "' 'Good evening. I found a quiet story for you tonight, about a lighthouse keeper "
                                      "who lived alone on a small island, and every morning he climbed the long stairs "
                                      "to watch the ships come home through the fog.'",
                                  dir / "her.wav", 16000);
    const auto userWav = dir / "user.wav";
    auto user = audiotest::soundOf("flite -voice rms -t 'Wait, can you tell me what time it is in London?' -o '" +
                                       userWav.string() + "'",
                                   userWav, 16000);
    ASSERT_GT(her.size(), 16000u * 9);
    ASSERT_GT(user.size(), 16000u);

    // The canceller alone: here her echo is as loud as the user, and the speech gate
    // after it keeps out, by design, whatever is not clearly louder than her echo.
    auto options = route(mic, mic + ".monitor");
    options.gate.reset();
    auto e = engine(options);
    ASSERT_FALSE(e->inputNode().setVoiceProcessingEnabled(true));
    ASSERT_EQ(e->inputNode().outputFormat(0), AudioFormat::standard(16000, 1));
    Recorder out;
    ASSERT_TRUE(e->inputNode().installTap(0, 1600, std::nullopt, out.block()));
    auto player = std::make_shared<AudioPlayerNode>();
    e->attach(player);
    ASSERT_TRUE(e->connect(*player, e->mainMixerNode(), AudioFormat::standard(16000, 1)));
    ASSERT_TRUE(player->scheduleBuffer(PcmBuffer::mono(16000, her.data(), uint32_t(her.size()))));
    ASSERT_FALSE(e->start());
    ASSERT_TRUE(player->play());
    const double herStart = loop.now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));  // the canceller adapts to her voice
    const double userSent = loop.now();
    Background talk({"paplay", "-d", mic, userWav.string()}, dir / "paplay.out");
    ASSERT_EQ(talk.wait(), 0);
    const double userDone = loop.now();
    ASSERT_LT(userDone - herStart, double(her.size()) / 16000);  // she still spoke
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e->stop();

    std::lock_guard lock(out.mu);
    ASSERT_FALSE(out.times.empty());
    const double t0 = out.times.front().hostTime;
    const auto& y = out.samples;
    auto index = [&](double t) { return size_t(std::max(0.0, (t - t0) * 16000)); };

    // Her voice alone, from 2.5 s until the user talks, against her level at the microphone
    // (her samples of that stretch: she reaches it unchanged).
    const double from = 2.5, to = userSent - herStart;
    const double herLevel = energy(her, size_t(from * 16000), size_t(to * 16000)) / ((to - from) * 16000);
    const size_t a = index(herStart + from), b = index(userSent);
    ASSERT_GT(b, a);
    const double leftLevel = energy(y, a, b) / double(b - a);
    const double suppressedDb = 10 * std::log10(herLevel / std::max(leftLevel, 1e-12));

    // Where the user's sentence landed in the output: the lag of best correlation; then the
    // gain of the user's voice there (0 dB: untouched).
    const size_t searchFrom = index(userSent - 0.2), searchTo = index(userSent + 1.5);
    double bestC = -1e30;
    size_t lag = searchFrom;
    auto corr = [&](size_t at, size_t step) {
        double c = 0;
        for (size_t i = 0; i < user.size() && at + i < y.size(); i += step) c += double(y[at + i]) * user[i];
        return c;
    };
    for (size_t at = searchFrom; at < searchTo; at += 4)
        if (double c = corr(at, 2); c > bestC) bestC = c, lag = at;
    bestC = -1e30;
    for (size_t at = lag > 4 ? lag - 4 : 0, end = lag + 4; at < end; ++at)
        if (double c = corr(at, 1); c > bestC) bestC = c, lag = at;
    double uu = 0;
    for (float v : user) uu += double(v) * v;
    const double keptDb = 20 * std::log10(std::max(bestC / uu, 1e-9));
    std::printf("echo suppressed %.1f dB with her voice alone; user kept %.1f dB while both talk\n", suppressedDb, keptDb);
    // 16 dB as a rule, loaded or not. Where her echo lands about 20 ms (two frames) after
    // its reference the canceller adapts slower here: 12.9 dB and 13.4 dB, the lowest of
    // 200 runs (3 of 100 under 14 dB). A sanitizer build, some times slower, dipped to
    // 11.7 dB once in 20 runs.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_GT(suppressedDb, 10.0);
#else
    EXPECT_GT(suppressedDb, 12.0);
#endif
    EXPECT_GT(keptDb, -3.0);
    EXPECT_LT(keptDb, 3.0);
}

// The server dies under a playing engine: every scheduled buffer ends, the engine counts
// as stopped, and once a server is there again the next start plays.
TEST_F(PulseEngine, ServerKilledUnderAPlayingEngineThenANewOne) {
    const auto dir = server.dir() / "own";
    auto first = std::make_unique<audiotest::OwnPulse>(dir);
    ASSERT_TRUE(first->ok()) << "a private PulseAudio could not be started";
    PulseOptions o;
    // The address is given outright, so this engine does not depend on the suite's server, which
    // stays up.
    o.server = first->server();
    auto e = engine(o);
    auto player = std::make_shared<AudioPlayerNode>();
    e->attach(player);
    const AudioFormat mono = AudioFormat::standard(44100, 1);
    ASSERT_TRUE(e->connect(*player, e->mainMixerNode(), mono));
    auto tone = [&](double seconds) {
        const auto n = uint32_t(seconds * 44100);
        auto b = PcmBuffer::make(mono, n);
        for (uint32_t i = 0; i < n; ++i) b->setSample(i, 0, 0.3f * float(std::sin(2 * kPi * 440 * i / 44100.0)));
        b->setFrameLength(n);
        return b;
    };
    std::atomic<int> done{0};
    // Six seconds in all, so none has ended after the half second below, and two have not even
    // begun when the server dies.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(player->scheduleBuffer(tone(2.0), [&] { ++done; }));
    ASSERT_FALSE(e->start());
    ASSERT_TRUE(player->play());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(done.load(), 0);

    first->kill();
    ASSERT_TRUE(waitFor([&] { return done.load() == 3; }, 10.0)) << done.load() << " of 3 buffers ended";
    EXPECT_FALSE(e->isRunning());
    EXPECT_FALSE(player->isPlaying());
    // No server: a start fails and leaves it stopped.
    EXPECT_TRUE(e->start());
    // start() returns an error when it fails, so the true value above is the failure expected
    // here.
    EXPECT_FALSE(e->isRunning());

    // The same folder gives the same socket address, so the engine can keep its options. The first
    // object no longer owns a process and does nothing when destroyed.
    auto second = std::make_unique<audiotest::OwnPulse>(dir);
    ASSERT_TRUE(second->ok());
    // The node is still attached and connected; only the buffer, the start and play() are needed
    // again.
    ASSERT_TRUE(player->scheduleBuffer(tone(0.3), [&] { ++done; }));
    ASSERT_FALSE(e->start());
    ASSERT_TRUE(e->isRunning());
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(waitFor([&] { return done.load() == 4; }, 10.0));
    e->stop();
}
