// SpeechBridge on the real parts: the PulseAudio engine, pocketsphinx, the Linux
// permissions, the GLib main loop. A virtual microphone (a null sink's monitor) hears
// sentences that flite speaks and paplay plays into it; a recording web view stands in
// for the page.
#include "PrivatePulse.h"
#include "SpeechAudio.h"
#include "base/GLibLoop.h"
#include "fakes/FakePlatform.h"
#include "platform/speech/linux/LinuxPermissions.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "voice/AudioHub.h"
#include "voice/SpeechBridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace wenmar::speechtest {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

// Started on first use, for the whole program; ended by the environment below.
PrivatePulse* server = nullptr;
PrivatePulse& pulse() {
    if (!server) server = new PrivatePulse();
    return *server;
}

class PulseEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

class Listening : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pulse().ok()) GTEST_SKIP() << "no PulseAudio: " << pulse().why;
        fp.platform.loop = &loop;
        fp.platform.recognizers = recognizers.get();
        fp.platform.permissions = permissions.get();
    }
    void TearDown() override {
        bridge.reset();
        hub.reset();
        pumpFor(0.1);
    }

    // The speaker and the microphone as the test wants them.
    void make(const std::string& sink, const std::string& source) {
        platform::linux_::PulseOptions o;
        o.sink = sink;
        o.source = source;
        audio = std::make_unique<platform::linux_::PulseAudioEngineFactory>(o);
        fp.platform.audio = audio.get();
        hub = std::make_unique<voice::AudioHub>(audio->makeEngine());
        bridge = std::make_unique<voice::SpeechBridge>(fp.platform, *hub);
        bridge->setWebView(web);
    }

    void post(const Json& body) { bridge->onMessage(body); }

    void pumpFor(double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Runs the loop until an event of that type has come (true) or the time is up.
    bool pumpUntil(const std::string& type, double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            for (const auto& e : events())
                if (e.value("type", "") == type) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::vector<Json> events() {
        static const std::string head = "window.__speech&&window.__speech.on(";
        std::vector<Json> out;
        for (size_t i = parsed_; i < web->scripts.size(); ++i) {
            const std::string& s = web->scripts[i];
            if (auto j = base::parseJson(s.substr(head.size(), s.size() - head.size() - 1))) {
                out.push_back(*j);
                all.push_back(*j);
            }
        }
        parsed_ = web->scripts.size();
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> t;
        for (const auto& e : all) t.push_back(e.value("type", ""));
        return t;
    }
    std::string lastText(const std::string& type) const {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->value("type", "") == type) return it->value("text", "");
        return {};
    }

    fakes::FakePlatform fp;
    base::GLibLoop loop;
    std::unique_ptr<platform::SpeechRecognizers> recognizers =
        platform::linux_::makeSpeechRecognizers(std::vector<std::filesystem::path>{fp.dir / "asr"});
    std::unique_ptr<platform::Permissions> permissions = platform::linux_::makePermissions();
    std::unique_ptr<platform::AudioEngineFactory> audio;
    std::unique_ptr<voice::AudioHub> hub;
    std::unique_ptr<voice::SpeechBridge> bridge;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::vector<Json> all;

private:
    size_t parsed_ = 0;
};

TEST_F(Listening, TapHearsTheSentenceAndEndsBySilence) {
    const std::string sentence = "please open the door";
    auto w = speak(sentence, fp.dir / "user.wav");
    ASSERT_TRUE(w) << "flite or espeak-ng is needed";
    make(pulse().speaker, pulse().microphone());

    post({{"cmd", "start"}, {"mode", "tap"}, {"lang", "en-US"}});
    ASSERT_TRUE(pumpUntil("state", 10)) << ::testing::PrintToString(types());
    ASSERT_EQ(all.size(), 2u) << ::testing::PrintToString(types());
    EXPECT_EQ(all[0]["type"], "info");
    EXPECT_EQ(all[0]["echoCancel"], false);
    EXPECT_EQ(all[1], (Json{{"type", "state"}, {"listening", true}}));

    const pid_t player = pulse().play(fp.dir / "user.wav", pulse().room);
    std::thread waiter([&] { PrivatePulse::wait(player); });
    const bool final = pumpUntil("final", 25);
    waiter.join();
    ASSERT_TRUE(final) << ::testing::PrintToString(types());
    pumpFor(0.3);

    const auto t = types();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[2], "partial");
    EXPECT_EQ(t[t.size() - 2], "final");
    EXPECT_EQ(all.back(), (Json{{"type", "state"}, {"listening", false}}));
    EXPECT_GE(wordsHeard(lastText("final"), sentence), 3u) << lastText("final");
    EXPECT_EQ(lastText("final"), lastText("partial"));
    EXPECT_FALSE(bridge->running());
}

TEST_F(Listening, StopEndsAHoldSessionWithWhatWasHeard) {
    const std::string sentence = "turn on the light";
    auto w = speak(sentence, fp.dir / "user.wav");
    ASSERT_TRUE(w);
    make(pulse().speaker, pulse().microphone());
    post({{"cmd", "start"}, {"mode", "hold"}, {"lang", "en-US"}});
    ASSERT_TRUE(pumpUntil("state", 10));
    ASSERT_TRUE(PrivatePulse::wait(pulse().play(fp.dir / "user.wav", pulse().room)));
    pumpFor(0.5);
    post({{"cmd", "stop"}});
    const auto stopped = Clock::now();
    ASSERT_TRUE(pumpUntil("final", 3)) << ::testing::PrintToString(types());
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopped).count(), 0.75);
    EXPECT_GE(wordsHeard(lastText("final"), sentence), 3u) << lastText("final");
}

// Barge-in: the listener captures from the shared engine with echo cancellation on while
// that engine plays her voice (to a speaker the microphone does not hear, as with
// headphones), and hears the user's sentence spoken over her. What the canceller removes
// of an echo is measured by bench_echo_cancel.
TEST_F(Listening, EchoCancelledPathHearsTheUserWhileSheSpeaks) {
    const std::string hers = "the weather today will be sunny and warm with a light breeze from the west";
    const std::string user = "please open the door";
    auto her = speak(hers, fp.dir / "her.wav", "slt");
    auto w = speak(user, fp.dir / "user.wav");
    ASSERT_TRUE(her && w);
    make(pulse().speaker, pulse().microphone());

    post({{"cmd", "start"}, {"mode", "live"}, {"barge", true}, {"lang", "en-US"}});
    ASSERT_TRUE(pumpUntil("state", 10)) << ::testing::PrintToString(types());
    ASSERT_EQ(all[0]["type"], "info") << ::testing::PrintToString(types());
    ASSERT_EQ(all[0]["echoCancel"], true);
    ASSERT_TRUE(hub->echoCancel());

    // She speaks through the shared engine, as the voice bridge does while echo
    // cancellation is on; the page relays that with "talk".
    auto& engine = hub->engine();
    auto player = std::make_shared<platform::AudioPlayerNode>();
    engine.attach(player);
    ASSERT_TRUE(engine.connect(*player, engine.mainMixerNode(), platform::AudioFormat::standard(her->rate, 1)));
    std::atomic<bool> herDone{false};
    ASSERT_TRUE(player->scheduleBuffer(
        platform::PcmBuffer::mono(her->rate, her->samples.data(), uint32_t(her->samples.size())),
        [&herDone] { herDone = true; }));
    ASSERT_TRUE(hub->start());
    ASSERT_TRUE(player->play());
    post({{"cmd", "talk"}, {"on", true}, {"text", hers}});

    pumpFor(1.2);
    const pid_t userPlayer = pulse().play(fp.dir / "user.wav", pulse().room);
    std::thread waiter([&] { PrivatePulse::wait(userPlayer); });
    const bool barged = pumpUntil("barge", 15);
    waiter.join();
    for (int i = 0; i < 1000 && !herDone; ++i) pumpFor(0.01);
    post({{"cmd", "talk"}, {"on", false}});
    const bool final = pumpUntil("final", 10);
    engine.detach(*player);

    const auto t = types();
    ASSERT_TRUE(barged) << ::testing::PrintToString(t);
    EXPECT_TRUE(std::find(t.begin(), t.end(), "nobarge") == t.end()) << ::testing::PrintToString(t);
    // The "partial" right after "barge".
    const auto b = std::find(t.begin(), t.end(), "barge");
    ASSERT_TRUE(b + 1 < t.end());
    EXPECT_EQ(*(b + 1), "partial");
    ASSERT_TRUE(final) << ::testing::PrintToString(t);
    // Double talk through the canceller costs a word now and then on a loaded machine
    // (seen under the sanitizers); silence or her words alone would give none.
    const std::string heard = lastText("final");
    EXPECT_GE(wordsHeard(heard, user), 2u) << heard;
}

TEST(LinuxPermissions, MicrophoneIsGrantedWhenItOpens) {
    if (!pulse().ok()) GTEST_SKIP() << "no PulseAudio: " << pulse().why;
    auto p = platform::linux_::makePermissions();
    std::atomic<int> speech{-1}, mic{-1};
    p->requestSpeechAuthorization([&](platform::SpeechAuthorization s) {
        speech = s == platform::SpeechAuthorization::Authorized ? 1 : 0;
    });
    p->requestMicrophoneAccess([&](bool granted) { mic = granted ? 1 : 0; });
    for (int i = 0; i < 500 && (speech < 0 || mic < 0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(speech, 1);
    EXPECT_EQ(mic, 1);
}

}  // namespace
}  // namespace wenmar::speechtest
