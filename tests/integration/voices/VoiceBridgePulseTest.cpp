// The "tts" channel end to end on the real parts: the tiny Matcha voice installed as the
// user's "voice", real sherpa-onnx, the PulseAudio engines and a null sink whose monitor
// records what she says.
#include "../audio/PulseServer.h"
#include "TinyVoices.h"

#include "base/GLibLoop.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeWebView.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "voice/AudioHub.h"
#include "voice/VoiceBridge.h"

#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace wenmar::voice {
namespace {

using audiotest::Background;
using audiotest::PulseServer;
using base::Json;
namespace fs = std::filesystem;

// A null sink plays into nothing, but its monitor can be recorded. The speaker sink's monitor is
// what speakAndHear() listens to, and the mic sink's monitor stands in as the engine's source.
// Both names end in the process id, so that two runs on one sound server do not share a sink.
class VoiceBridgePulse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.ok()) GTEST_SKIP() << "no PulseAudio server: " << server.why();
        ASSERT_FALSE(server.load("module-null-sink", "sink_name=" + speaker + " rate=48000 channels=2").empty());
        ASSERT_FALSE(server.load("module-null-sink", "sink_name=" + mic + " rate=48000 channels=1").empty());
        // An idle null sink sleeps for seconds before it takes a new stream: keep it awake.
        keepAwake = std::make_unique<Background>(
            std::vector<std::string>{"sh", "-c",
                                     "exec pacat -p -d " + speaker +
                                         " --latency-msec=10 --format=s16le --rate=48000 --channels=1 < /dev/zero"},
            server.dir() / "keep.out");
        // Her voice, where a user installs one.
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied into a string before setenv() below, which may invalidate the pointer getenv()
        // returned.
        if (old) oldData = old;
        setenv("XDG_DATA_HOME", (data.path()).c_str(), 1);
        // The variable and the folder are in place before the bridge is built, so the voice is
        // found at whatever point the bridge looks for it.
        tiny::matchaFolder(data.path() / "Wenmar" / "voices" / "voice", R"({"name": "小暖"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));

        platform::linux_::PulseOptions o;
        o.sink = speaker;
        o.source = mic + ".monitor";
        // The whole struct is replaced, not merged: with a server of the test's own the sink and
        // source names set above are dropped, and what VoiceBridgeServerGone put into its options
        // counts.
        if (own) o = own->options;
        factory = std::make_unique<platform::linux_::PulseAudioEngineFactory>(o);
        fp.platform.loop = &loop;
        fp.platform.audio = factory.get();
        // The hub gets an engine of its own, apart from the bridge's, so the tests can tell by
        // isRunning() which of the two played.
        hub = std::make_unique<AudioHub>(factory->makeEngine());
        VoiceBridge::Setup setup;
        setup.hub = hub.get();
        bridge = std::make_unique<VoiceBridge>(fp.platform, setup);
        bridge->setWebView(web);
    }
    void TearDown() override {
        // The bridge was given a bare pointer to the hub, so it goes first. After a skipped
        // SetUp() these pointers are still empty and the resets do nothing.
        bridge.reset();
        hub.reset();
        keepAwake.reset();
        if (oldData.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    }

    // Runs the main loop until pred holds, or returns false when the time is up. The predicate is
    // tested before the clock, so a result that came in during the last sleep still counts. A
    // predicate that is always false makes this a plain wait that keeps delivering events.
    template <class Pred>
    bool pump(Pred pred, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::vector<Json> events() const {
        std::vector<Json> out;
        const std::string head = "window.__ttsNative && window.__ttsNative.on(";
        // Cuts the JSON out of a call: the head is 44 characters, so a script of 59 gives
        // substr(44, 14), which is {"type":"end"} without the closing bracket. Every recorded
        // script must have this form, since substr() throws on one shorter than the head.
        for (const auto& s : web->scripts) out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 1)));
        return out;
    }
    // Looks through all scripts since the last clear. Clear web->scripts before a new request, or
    // the "end" of the one before satisfies the wait at once.
    bool has(const char* type) const {
        for (const auto& e : events())
            if (e["type"] == type) return true;
        return false;
    }

    // Speaks two sentences and checks the events and what the sink heard.
    void speakAndHear() {
        // A failed ASSERT in here leaves only this helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(pump([&] { return !bridge->intlLoading(); }, 60));
        const auto first = events();
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first[0], (Json{{"type", "voices"},
                                  {"list", Json::array({{{"id", "evra.local"}, {"name", "小暖"}, {"lang", "zh-CN"}, {"q", 3}}})}}));
        web->scripts.clear();

        const auto recording = server.dir() / "heard.raw";
        Background parec({"parec", "-d", speaker + ".monitor", "--format=float32le", "--rate=16000", "--channels=1", "--raw",
                          "--latency-msec=20"},
                         recording);
        ASSERT_TRUE(parec.started());
        // Gives parec time to attach to the monitor, so the start of the speech is not missed. The
        // wait after "end" likewise lets sound still on its way reach the recording.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bridge->onMessage({{"cmd", "speak"}, {"id", "hi"}, {"text", "你好。你好你好！"}});
        ASSERT_TRUE(pump([&] { return has("end"); }, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        parec.end();

        std::vector<std::string> types;
        for (const auto& e : events()) types.push_back(e["type"]);
        EXPECT_EQ(types, (std::vector<std::string>{"model", "start", "seg", "seg", "end"}));
        const auto ev = events();
        // The type check above does not stop the test, so this one guards the indexing below.
        ASSERT_EQ(ev.size(), 5u);
        EXPECT_EQ(ev[0]["model"], "中文专属");
        EXPECT_EQ(ev[0]["rate"], 16000.0);
        // Index and length count characters of the text, not UTF-8 bytes: the first sentence is 3
        // characters (9 bytes) with its full stop, so the second begins at 3 and is 5 long.
        EXPECT_EQ(ev[2]["index"], 0);
        EXPECT_EQ(ev[2]["length"], 3);
        EXPECT_EQ(ev[3]["index"], 3);
        EXPECT_EQ(ev[3]["length"], 5);
        EXPECT_GT(ev[3]["duration"].get<double>(), 0.0);

        // Her sound reached the sink: the tiny voice speaks at a level of about 0.1.
        const auto heard = audiotest::readFloats(recording);
        double loudest = 0;
        // Takes the root mean square over windows of 800 samples (50 ms at 16000 Hz), each
        // starting 400 after the last, and keeps the loudest, so silence around the speech does
        // not matter. A constant 0.1 gives e = 8 and sqrt(8 / 800) = 0.1. An empty recording
        // leaves 0 and fails.
        for (size_t at = 0; at + 800 <= heard.size(); at += 400) {
            double e = 0;
            for (size_t i = at; i < at + 800; ++i) e += double(heard[i]) * heard[i];
            loudest = std::max(loudest, std::sqrt(e / 800));
        }
        EXPECT_GT(loudest, 0.03) << heard.size() << " samples recorded";
    }

    // A server of the test's own that it can kill, instead of the session's.
    struct Own {
        std::unique_ptr<audiotest::OwnPulse> pulse;
        platform::linux_::PulseOptions options;
    };
    // Null in the plain fixture; a derived SetUp() fills it before calling the base one.
    std::unique_ptr<Own> own;

    PulseServer server;
    const std::string speaker = "wenmar_tts_" + std::to_string(getpid());
    const std::string mic = "wenmar_ttsmic_" + std::to_string(getpid());
    std::unique_ptr<Background> keepAwake;
    fakes::TempDir data;
    std::string oldData;
    base::GLibLoop loop;
    fakes::FakePlatform fp;
    std::unique_ptr<platform::linux_::PulseAudioEngineFactory> factory;
    std::unique_ptr<AudioHub> hub;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::unique_ptr<VoiceBridge> bridge;
};

class VoiceBridgeServerGone : public VoiceBridgePulse {
protected:
    // The base SetUp() builds the engine factory from own->options, so the server must be running
    // and its address stored before that call.
    void SetUp() override {
        own = std::make_unique<Own>();
        own->pulse = std::make_unique<audiotest::OwnPulse>(fs::path(data.path()) / "pulse");
        if (!own->pulse->ok()) GTEST_SKIP() << "a private PulseAudio could not be started";
        own->options.server = own->pulse->server();
        VoiceBridgePulse::SetUp();
    }
};

// Her sound server dies while she speaks: the request still gets its "end", with no "seg"
// for the pieces that never played, and once a server is back the next request is heard
// again.
TEST_F(VoiceBridgeServerGone, RequestEndsAndTheNextOnePlaysOnANewServer) {
    ASSERT_TRUE(pump([&] { return !bridge->intlLoading(); }, 60));
    std::string text;
    // Sixty sentences, so that plenty is still unspoken when the server is killed.
    for (int i = 0; i < 60; ++i) text += "你好。";
    web->scripts.clear();
    bridge->onMessage({{"cmd", "speak"}, {"id", "long"}, {"text", text}});
    ASSERT_TRUE(pump([&] { return has("start"); }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The sleep above did not run the main loop. This delivers the events that piled up meanwhile,
    // so that "before" counts them.
    pump([] { return false; }, 0.01);
    const size_t before = web->scripts.size();
    own->pulse->kill();
    ASSERT_TRUE(pump([&] { return has("end"); }, 20)) << "the request never ended";
    // Catches anything that would still be sent after "end".
    pump([] { return false; }, 0.2);
    EXPECT_FALSE(bridge->engine().isRunning());
    // At most the piece that began as the server went away; then "end", and nothing more.
    const auto ev = events();
    // With before = 4, five events mean just "end" followed, and six mean one "seg" at index 4 and
    // then "end".
    ASSERT_GE(ev.size(), before + 1);
    EXPECT_LE(ev.size(), before + 2);
    EXPECT_EQ(ev.back()["type"], "end");
    if (ev.size() == before + 2) {
        EXPECT_EQ(ev[before]["type"], "seg");
    }

    // Made in the same folder as the first, because the factory keeps the options it was built
    // with and gets no new address.
    own->pulse = std::make_unique<audiotest::OwnPulse>(fs::path(data.path()) / "pulse");
    ASSERT_TRUE(own->pulse->ok());
    web->scripts.clear();
    bridge->onMessage({{"cmd", "speak"}, {"id", "again"}, {"text", "你好。你好！"}});
    ASSERT_TRUE(pump([&] { return has("end"); }, 30));
    std::vector<std::string> types;
    for (const auto& e : events()) types.push_back(e["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"model", "start", "seg", "seg", "end"}));
    EXPECT_TRUE(bridge->engine().isRunning());
}

TEST_F(VoiceBridgePulse, SpeaksThroughItsOwnEngine) {
    speakAndHear();
    EXPECT_FALSE(bridge->viaHub());
    EXPECT_TRUE(bridge->engine().isRunning());
    // The hub's engine stays idle because nothing asked the hub for echo cancellation.
    EXPECT_FALSE(hub->engine().isRunning());
}

TEST_F(VoiceBridgePulse, SpeaksThroughTheSharedEngineWithEchoCancellation) {
    // The one step that differs from the test above: with the shared engine cancelling echo before
    // she speaks, the bridge plays through the hub and leaves its own engine stopped.
    ASSERT_TRUE(hub->ensureEchoCancel(true)) << hub->lastError();
    speakAndHear();
    EXPECT_TRUE(bridge->viaHub());
    EXPECT_TRUE(hub->engine().isRunning());
    EXPECT_FALSE(bridge->engine().isRunning());
}

}  // namespace
}  // namespace wenmar::voice
