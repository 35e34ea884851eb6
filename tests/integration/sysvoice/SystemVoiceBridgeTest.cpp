// The voice bridge speaking with real espeak-ng on a private PulseAudio server, no local
// voice installed: directly (word events), and through the shared engine while echo
// cancellation is on.
#include "SysvoiceAudio.h"

#include "fakes/FakePlatform.h"
#include "platform/speech/linux/EspeakSynthesizer.h"
#include "voice/AudioHub.h"
#include "voice/VoiceBridge.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace wenmar::sysvoicetest {
namespace {

using base::Json;

// Commands go in through onMessage(), and the bridge answers with scripts run in the fake web
// view, which events() turns back into JSON. The bridge, its hub and the synthesizer are real and
// use the same private server.
class SystemVoiceBridge : public SysvoiceAudioTest {
protected:
    void SetUp() override {
        SysvoiceAudioTest::SetUp();
        // A skip in the base SetUp() leaves just that function, so without this check the setup
        // would go on with no server.
        if (IsSkipped()) return;
        platform::linux_::PulseOptions o;
        o.sink = pulse().speaker;
        o.source = pulse().microphone();
        audio = std::make_unique<platform::linux_::PulseAudioEngineFactory>(o);
        synth = std::make_unique<platform::linux_::EspeakSynthesizer>(loop, [o] {
            return std::make_unique<platform::linux_::PulseAudioDevice>(o);
        });
        fp.platform.loop = &loop;
        fp.platform.audio = audio.get();
        fp.platform.synthesizer = synth.get();
        hub = std::make_unique<voice::AudioHub>(audio->makeEngine());
        voice::VoiceBridge::Setup setup;
        setup.hub = hub.get();
        // No local voice loads under any name, which leaves the synthesizer to do the speaking.
        setup.loadVoice = [](const std::string&) { return nullptr; };
        bridge = std::make_unique<voice::VoiceBridge>(fp.platform, setup);
        bridge->setWebView(web);
        // The bridge settles its intl voice in the background; the tests send commands once that
        // is over.
        ASSERT_TRUE(pumpUntil([&] { return !bridge->intlLoading(); }, 20));
    }
    void TearDown() override {
        // The bridge goes first because it was given pointers to the hub and the synthesizer. The
        // short pump then lets work still queued on the loop run while the loop exists. After a
        // skipped SetUp() the resets do nothing.
        bridge.reset();
        hub.reset();
        synth.reset();
        pumpFor(0.1);
    }
    std::vector<Json> events() const {
        std::vector<Json> out;
        const std::string head = "window.__ttsNative && window.__ttsNative.on(";
        for (const auto& s : web->scripts) {
            // Cuts the call around the JSON: the head in front and the closing parenthesis, one
            // character, at the end. So on({"type":"end"}) leaves {"type":"end"}. A script of
            // another shape would break the parse.
            auto j = Json::parse(s.substr(head.size(), s.size() - head.size() - 1));
            if (j["type"] != "voices") out.push_back(j);
        }
        return out;
    }
    // Repeats in a row are merged, so many word events appear as a single "word".
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (out.empty() || out.back() != e["type"]) out.push_back(e["type"]);
        return out;
    }
    bool ended() const {
        for (const auto& e : events())
            if (e["type"] == "end") return true;
        return false;
    }

    fakes::FakePlatform fp;
    std::unique_ptr<platform::linux_::PulseAudioEngineFactory> audio;
    std::unique_ptr<platform::linux_::EspeakSynthesizer> synth;
    std::unique_ptr<voice::AudioHub> hub;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::unique_ptr<voice::VoiceBridge> bridge;
};

const std::string kText = "Hello there, how are you?";

TEST_F(SystemVoiceBridge, SpeaksDirectlyWithWordsAndSound) {
    Monitor monitor(pulse().speaker + ".monitor");
    ASSERT_TRUE(monitor.ok());
    bridge->onMessage({{"cmd", "speak"}, {"id", "r1"}, {"text", kText}, {"lang", "en-US"}});
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 30));
    // The model event, which names the voice, comes before the start.
    EXPECT_EQ(types(), (std::vector<std::string>{"model", "start", "word", "end"}));
    const auto ev = events();
    EXPECT_EQ(ev[0]["model"], "系统女声 English (America) female");
    EXPECT_EQ(ev[0]["say"], "en-US");
    EXPECT_EQ(ev[0]["rate"], Json(0));
    const icu::UnicodeString t = icu::UnicodeString::fromUTF8(kText);
    std::vector<int> words;
    for (const auto& e : ev)
        if (e["type"] == "word") {
            EXPECT_EQ(e["id"], "r1");
            words.push_back(e["index"]);
        }
    // UTF-16 offsets into kText: "there," ends at 11 and a space follows, so "how" starts at 13,
    // "are" at 17 and "you" at 21.
    EXPECT_EQ(words, (std::vector<int>{0, 6, 13, 17, 21}));
    for (int w : words) {
        EXPECT_TRUE(u_isalpha(t.char32At(w)));
        if (w > 0) {
            EXPECT_FALSE(u_isalpha(t.char32At(w - 1)));
        }
    }
    EXPECT_GT(monitor.peak(), 0.05f);
    // The sound came from the synthesizer's own device, so the hub's engine is idle.
    EXPECT_FALSE(hub->engine().isRunning());
}

TEST_F(SystemVoiceBridge, ThroughTheSharedEngineWhileEchoCancellationIsOn) {
    // Echo cancellation has to be on before the command arrives, as it decides which way the
    // speech takes.
    ASSERT_TRUE(hub->ensureEchoCancel(true)) << hub->lastError();
    Monitor monitor(pulse().speaker + ".monitor");
    ASSERT_TRUE(monitor.ok());
    bridge->onMessage({{"cmd", "speak"}, {"id", "r2"}, {"text", kText}, {"lang", "en-US"}});
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 30));
    // Word events are absent on this path; the page gets just the model, the start and the end.
    EXPECT_EQ(types(), (std::vector<std::string>{"model", "start", "end"}));
    EXPECT_TRUE(bridge->viaHub());
    EXPECT_TRUE(hub->engine().isRunning());
    // Guards the dereference below. The hub takes the speech at the synthesizer's own sample rate.
    ASSERT_TRUE(bridge->hubSysFormat());
    EXPECT_EQ(bridge->hubSysFormat()->sampleRate, platform::linux_::EspeakSynthesizer::sampleRate());
    EXPECT_GT(monitor.peak(), 0.05f);
}

TEST_F(SystemVoiceBridge, StopWhileSpeakingDirectlyStillEnds) {
    bridge->onMessage({{"cmd", "speak"}, {"id", "r3"}, {"text", "A long sentence, spoken slowly, so that it can be stopped."},
                       {"lang", "en-US"}, {"rate", 0.5}});
    // types() merges repeats, so three entries mean that the first word has been reached.
    ASSERT_TRUE(pumpUntil([&] { return types().size() >= 3; }, 30));  // model, start, word
    bridge->onMessage({{"cmd", "stop"}});
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 10));
    // Leaves time for a second end to arrive, which the count below would catch.
    pumpFor(0.3);
    size_t ends = 0;
    // Counted from events(), since types() would merge two ends in a row into one.
    for (const auto& e : events()) ends += e["type"] == "end";
    EXPECT_EQ(ends, 1u);
}

}  // namespace
}  // namespace wenmar::sysvoicetest
