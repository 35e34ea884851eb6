// A microphone recording end to end on real parts: PulseAudio (a null sink's monitor is the
// microphone, fed by an engine of ours), the GLib loop, the AAC writer, the merge and the save.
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

#include <atomic>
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
    // The burst comes from an engine of our own on the room's sink, so the moment it is
    // heard is known: its buffer's completion runs once its end has been heard.
    platform::linux_::PulseOptions intoRoom;
    intoRoom.sink = pulse.room;
    platform::linux_::PulseAudioEngineFactory roomEngines(intoRoom);
    auto speaker = roomEngines.makeEngine();
    auto player = std::make_shared<platform::AudioPlayerNode>();
    speaker->attach(player);
    const auto mono = platform::AudioFormat::standard(48000, 1);
    ASSERT_TRUE(speaker->connect(*player, speaker->mainMixerNode(), mono));
    auto burst = platform::PcmBuffer::make(mono, 48000 + 960);
    burst->clear();
    for (uint32_t i = 48000; i < 48960; ++i) burst->setSample(i, 0, (i / 24) % 2 ? 0.9f : -0.9f);
    burst->setFrameLength(48960);
    std::atomic<double> heardAt{0};
    ASSERT_TRUE(player->scheduleBuffer(burst, [&] { heardAt = loop.now(); }));
    ASSERT_FALSE(speaker->start());
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(pumpUntil([&] { return heardAt.load() > 0; }, 10));
    pumpUntil([] { return false; }, 3.5);
    speaker->stop();

    std::string bytes = base::readWhole(video)->str();
    for (size_t at = 0; at < bytes.size(); at += 32768) rec->recordChunk(base::encodeBase64(bytes.substr(at, 32768)));
    rec->recordStop();
    ASSERT_TRUE(pumpUntil([&] { return sent.size() >= 2; }, 60));
    ASSERT_EQ(sent[1].value("type", ""), "saved") << sent[1].dump();

    auto p = probe(movies / sent[1].value("name", ""));
    EXPECT_EQ(p.video, AV_CODEC_ID_H264);
    EXPECT_EQ(p.audio, AV_CODEC_ID_AAC);
    EXPECT_NEAR(p.audioEnd, 4.0, 0.03);
    // Where the burst lies in the movie: when it was heard, less the start of the picture.
    // Seen here: 0.27-0.29 s earlier than the player's completion says, the null sink's
    // monitor hearing it before the latency the playing stream counts; the exact lining up
    // of time stamps is the timeline tests' business.
    const double expected = heardAt.load() - 0.02 - began;
    EXPECT_GT(p.firstLoud, expected - 0.45) << "heard " << heardAt.load() - began << " s after the picture began";
    EXPECT_LT(p.firstLoud, expected + 0.1);
}
