// A microphone recording end to end on real parts: PulseAudio (a null sink's monitor is the
// microphone, fed by paplay), the GLib loop, the AAC writer, the merge and the save.
#include "../speech/PrivatePulse.h"
#include "MediaProbe.h"
#include "base/Base64.h"
#include "base/Files.h"
#include "base/GLibLoop.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSpeech.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/media/linux/LinuxMedia.h"
#include "studio/StudioRecorder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace wenmar;
using namespace wenmar::mediatest;

namespace {

using Clock = std::chrono::steady_clock;

template <class Pred>
bool pumpUntil(Pred pred, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

TEST(MicRecording, TheMicrophoneIsMergedWithThePictureAtItsTime) {
    speechtest::PrivatePulse pulse;
    if (!pulse.ok()) GTEST_SKIP() << "no PulseAudio: " << pulse.why;
    fakes::TempDir dir;
    auto video = makeVideo(dir, 4, "h264", "page.mp4");
    auto click = dir / "click.wav";
    // One second of nothing, then a loud 20 ms burst.
    ASSERT_TRUE(run("sox -n -r 48000 -c 1 -b 16 '" + click.string() + "' synth 0.02 square 1000 vol 0.9 pad 1 1"));

    platform::linux_::PulseOptions o;
    o.sink = pulse.speaker;
    o.source = pulse.microphone();
    platform::linux_::PulseAudioEngineFactory engines(o);
    auto files = platform::linux_::makeAudioFileWriterFactory();
    auto composer = platform::linux_::makeMediaComposer();
    fakes::FakePermissions permissions;
    fakes::FakePlatform fp;
    base::GLibLoop loop;
    fp.platform.loop = &loop;
    fp.platform.audio = &engines;
    fp.platform.audioFiles = files.get();
    fp.platform.composer = composer.get();
    fp.platform.permissions = &permissions;

    std::vector<base::Json> sent;
    auto rec = std::make_shared<studio::StudioRecorder>(
        fp.platform, [&](const base::Json& m) { sent.push_back(m); }, nullptr);
    auto movies = dir / "Videos" / "Wenmar";
    rec->setMoviesFolder([&] { return movies; });

    rec->recordStart(1, "mirror");
    ASSERT_TRUE(pumpUntil([&] { return !sent.empty(); }, 20));
    ASSERT_EQ(sent[0], (base::Json{{"type", "reply"}, {"id", 1}, {"ok", true}}));
    pumpUntil([] { return false; }, 0.5);
    rec->recordBegan();
    const double began = loop.now();
    const double played = loop.now();
    pid_t player = pulse.play(click, pulse.room);
    pumpUntil([] { return false; }, 4.5);
    ASSERT_TRUE(speechtest::PrivatePulse::wait(player));

    std::string bytes = base::readWhole(video)->str();
    for (size_t at = 0; at < bytes.size(); at += 32768) rec->recordChunk(base::encodeBase64(bytes.substr(at, 32768)));
    rec->recordStop();
    ASSERT_TRUE(pumpUntil([&] { return sent.size() >= 2; }, 60));
    ASSERT_EQ(sent[1].value("type", ""), "saved") << sent[1].dump();

    auto p = probe(movies / sent[1].value("name", ""));
    EXPECT_EQ(p.video, AV_CODEC_ID_H264);
    EXPECT_EQ(p.audio, AV_CODEC_ID_AAC);
    EXPECT_NEAR(p.audioEnd, 4.0, 0.03);
    // The burst is heard one second after paplay began, plus the player's start and the
    // sound server's latency, which this test cannot know (exact times are the timeline
    // tests' business): never before its time, and within a generous bound after.
    const double expected = played - began + 1.0;
    EXPECT_GT(p.firstLoud, expected - 0.05) << "the sound is not ahead of its time";
    EXPECT_LT(p.firstLoud, expected + 1.5);
}
