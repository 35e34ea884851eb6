// The "tts" channel with fake voices, virtual time and null audio devices: the voice
// list, events in order, stops, stale work and the engines.
#include "fakes/FakeLocalVoice.h"
#include "fakes/FakePlatform.h"
#include "fakes/NullAudioDevice.h"
#include "pages/PageStore.h"
#include "voice/AudioHub.h"
#include "voice/VoiceBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace wenmar::voice {
namespace {

using base::Json;
using fakes::FakeLocalVoice;

// Loads wait for the test to open the gate.
struct Gate {
    // Guards the flag below, which the test's thread sets and the loading code reads.
    std::mutex mu;
    std::condition_variable cv;
    // Starts open, so loads pass straight through unless a test asks to hold them.
    bool open = true;
    void close() {
        std::lock_guard lock(mu);
        open = false;
    }
    void release() {
        // The gate stays open afterwards: loads already waiting wake up, and later ones do not
        // wait at all.
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        // The predicate covers a release that came before the wait. After 20 seconds the load goes
        // on even if the gate is still closed, so a failed test cannot hang here for good.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    }
};

// Everything one test needs: a fake platform, two audio engines on null devices, three fake voices
// and the bridge under test. Tests send messages with say() or speak(), let time or sound pass
// with settle(), play() or playUntil(), then read back the scripts the web view was given.
struct Rig {
    // By default only the Chinese voice can be loaded, and the constructor waits until loading is
    // over.
    struct Options {
        bool zh = true, en = false, intl = false;
        bool holdLoading = false;
        std::function<void(fakes::NullAudioDevice&)> ownDevice;
    };
    explicit Rig(const std::function<void(Options&)>& choose = {}) {
        Options o;
        if (choose) choose(o);
        // Has to be set before the bridge is built, because the bridge gets its audio from this
        // platform.
        fp.platform.audio = &audio;
        hub = std::make_unique<AudioHub>(audio.makeEngine());
        // last() is the device of the newest engine, so it must be read here, before the bridge
        // makes its own.
        hubDevice = audio.last();
        if (o.zh) voices["voice"] = zh;
        if (o.en) voices["voice-en"] = en;
        if (o.intl) voices["voice-intl"] = intl;
        // Closed before the bridge exists, so that no load can slip through first.
        if (o.holdLoading) loading.close();
        // Set only while the bridge is being built: a test's device settings reach the bridge's
        // own device and not the hub's, which already exists.
        audio.configure = o.ownDevice;
        VoiceBridge::Setup setup;
        setup.hub = hub.get();
        setup.loadVoice = [this](const std::string& folder) -> std::shared_ptr<LocalVoice> {
            // The map is looked up only after the gate opens, so a test holding the loads can
            // still swap a voice. A folder that is not in the map gives null, which stands for a
            // voice that is not installed.
            loading.wait();
            auto it = voices.find(folder);
            return it == voices.end() ? nullptr : it->second;
        };
        bridge = std::make_unique<VoiceBridge>(fp.platform, setup);
        audio.configure = nullptr;
        ownDevice = audio.last();
        bridge->setWebView(web);
        // A test that holds the loads must open the gate and call loaded() itself.
        if (!o.holdLoading) loaded();
    }
    ~Rig() {
        // Held synthesis and held loads are let go before any member is destroyed; a load still at
        // the gate could otherwise keep its thread there for up to 20 seconds.
        zh->releaseAll();
        en->releaseAll();
        intl->releaseAll();
        loading.release();
    }

    // Runs the main thread's work until pred holds (the work queue runs in real time).
    template <class Pred>
    bool settle(Pred pred, double seconds = 20) {
        // The limit is real time, unlike the loop's own clock, which moves only when a test
        // advances it. A predicate that is always false turns this into a plain wait during which
        // posted work still runs.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            fp.loop.drain();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A failure here is recorded but returns only from this function, so the test itself carries
    // on.
    void loaded() { ASSERT_TRUE(settle([&] { return !bridge->intlLoading(); })); }

    std::vector<Json> events() const {
        std::vector<Json> out;
        const std::string head = "window.__ttsNative && window.__ttsNative.on(";
        for (const auto& s : web->scripts) {
            EXPECT_EQ(s.rfind(head, 0), 0u) << s;
            // What lies between the prefix and the closing parenthesis is the event's JSON.
            out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 1)));
        }
        return out;
    }
    // Voice lists are left out by default because they also arrive unasked whenever a load
    // finishes, which would blur the order of a request's events.
    std::vector<std::string> types(const char* except = "voices") const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e["type"] != except) out.push_back(e["type"]);
        return out;
    }
    size_t count(const char* type) const {
        size_t n = 0;
        for (const auto& e : events()) n += e["type"] == type;
        return n;
    }
    bool ended() const { return count("end") > 0; }
    void say(const Json& body) { bridge->onMessage(body); }
    void speak(const std::string& text, const std::string& id = "r1") {
        say({{"cmd", "speak"}, {"id", id}, {"text", text}});
    }
    // Lets a device play, as a sound server would, until pred holds (at most `seconds` of
    // sound); the work queue runs in real time meanwhile.
    template <class Pred>
    bool playUntil(fakes::NullAudioDevice* device, Pred pred, double seconds = 10, std::vector<float>* heard = nullptr) {
        // Counts seconds of sound, not real time: each round pulls 10 ms, so the default limit is
        // about 1000 rounds.
        for (double t = 0; t < seconds; t += 0.01) {
            const auto part = device->pull(uint32_t(device->output.sampleRate / 100));
            if (heard) heard->insert(heard->end(), part.begin(), part.end());
            fp.loop.drain();
            if (pred()) return true;
            // Gives the synthesis thread real time to keep up; without it the sound limit could
            // run out before the next piece is ready.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    // Lets a device play for a while, then runs what that posted.
    void play(fakes::NullAudioDevice* device, double seconds) {
        // All the sound is pulled before the loop runs, so everything posted meanwhile is handled
        // in one go at the end.
        device->pullFor(uint32_t(seconds * device->output.sampleRate));
        fp.loop.drain();
    }

    fakes::FakePlatform fp;
    fakes::FakeAudioEngineFactory audio;
    std::unique_ptr<AudioHub> hub;
    // Both device pointers are borrowed; they only let a test pull sound and look at the device's
    // state.
    fakes::NullAudioDevice* hubDevice = nullptr;
    fakes::NullAudioDevice* ownDevice = nullptr;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<FakeLocalVoice> zh = std::make_shared<FakeLocalVoice>("小暖", 22050, std::vector<std::string>{"zh"});
    std::shared_ptr<FakeLocalVoice> en = std::make_shared<FakeLocalVoice>("Ava", 24000, std::vector<std::string>{"en"});
    std::shared_ptr<FakeLocalVoice> intl =
        std::make_shared<FakeLocalVoice>("Multi", 44100, std::vector<std::string>{"fr", "ja", "en"});
    // Keyed by the folder name that the bridge asks for.
    std::map<std::string, std::shared_ptr<FakeLocalVoice>> voices;
    Gate loading;
    // Declared last and so destroyed first, while the hub, the voices and the gate that its setup
    // refers to still exist.
    std::unique_ptr<VoiceBridge> bridge;
};

TEST(VoiceList, Rules) {
    Rig rig([](auto& o) { o.en = o.intl = o.holdLoading = true; });
    // Asked while nothing has loaded: the answer comes at once with an empty list instead of
    // waiting.
    rig.say({{"cmd", "voices"}});
    rig.fp.loop.drain();
    ASSERT_EQ(rig.events().size(), 1u);
    EXPECT_EQ(rig.events()[0], (Json{{"type", "voices"}, {"list", Json::array()}}));
    rig.loading.release();
    rig.loaded();
    // One "voices" by itself for each voice that loaded.
    EXPECT_EQ(rig.count("voices"), 4u);
    // The four lists are the reply above and one for each of the three loads. No language has been
    // sent yet, and the Chinese voice is the one offered.
    EXPECT_EQ(rig.events()[1]["list"][0], (Json{{"id", "evra.local"}, {"name", "小暖"}, {"lang", "zh-CN"}, {"q", 3}}));

    struct Case {
        Json lang;
        std::string page;
        Json list;
    };
    // The cases share one rig, so their order matters: the empty and the numeric language leave
    // the page at en-US from the case before. English fits both Ava and Multi, and Ava is listed.
    // FR-ca matches without regard to case but comes back as it was written, and "fil" is not
    // mistaken for "fr".
    const Case cases[] = {
        {"zh-TW", "zh-TW", Json::array({{{"id", "evra.local"}, {"name", "小暖"}, {"lang", "zh-CN"}, {"q", 3}}})},
        {"en-US", "en-US", Json::array({{{"id", "evra.intl"}, {"name", "Ava"}, {"lang", "en-US"}, {"q", 3}}})},
        {"", "en-US", Json::array({{{"id", "evra.intl"}, {"name", "Ava"}, {"lang", "en-US"}, {"q", 3}}})},
        {12, "en-US", Json::array({{{"id", "evra.intl"}, {"name", "Ava"}, {"lang", "en-US"}, {"q", 3}}})},
        {"FR-ca", "FR-ca", Json::array({{{"id", "evra.intl"}, {"name", "Multi"}, {"lang", "FR-ca"}, {"q", 3}}})},
        {"fil", "fil", Json::array()},
        {"de-DE", "de-DE", Json::array()},
    };
    for (const auto& c : cases) {
        // Leaves only this case's reply, so that event 0 is the right one.
        rig.web->scripts.clear();
        rig.say({{"cmd", "voices"}, {"lang", c.lang}});
        rig.fp.loop.drain();
        ASSERT_EQ(rig.events().size(), 1u) << c.lang;
        EXPECT_EQ(rig.events()[0]["list"], c.list) << c.lang;
        EXPECT_EQ(rig.bridge->lang(), c.page);
    }
}

TEST(VoiceChannel, RefusedMessagesSendNothing) {
    Rig rig;
    rig.web->scripts.clear();
    // A body that is no dictionary still confirms the page, and does nothing else.
    pages::PageStore::resetRun();
    rig.say(Json("hello"));
    EXPECT_TRUE(pages::PageStore::confirmed());
    // Covers unknown or wrongly typed commands, a stop with nothing to stop, and requests whose id
    // or text is missing, empty or not a string. None of them gets even an "end".
    for (const Json& body : {Json("speak"), Json::array({1}), Json{{"cmd", 3}}, Json{{"cmd", "sing"}},
                             Json{{"cmd", "stop"}}, Json{{"cmd", "speak"}, {"text", "你好"}},
                             Json{{"cmd", "speak"}, {"id", "a"}, {"text", ""}}, Json{{"cmd", "speak"}, {"id", "a"}, {"text", 5}},
                             Json{{"cmd", "speak"}, {"id", 7}, {"text", "你好"}}})
        rig.say(body);
    rig.fp.loop.drain();
    EXPECT_TRUE(rig.web->scripts.empty());
    EXPECT_TRUE(rig.zh->calls().empty());
}

TEST(VoiceChannel, SeparatorsAreEscaped) {
    Rig rig([](auto& o) { o.holdLoading = true; });
    // Swapped while the load is held at the gate; once the gate opens the loader would already
    // have picked up the old voice.
    rig.zh = std::make_shared<FakeLocalVoice>("a\u2028b\u2029c", 22050);
    rig.voices["voice"] = rig.zh;
    rig.loading.release();
    rig.loaded();
    ASSERT_FALSE(rig.web->scripts.empty());
    // Looks at the raw script, since parsing it would turn the escapes back into the characters.
    // JavaScript before ES2019 treats both as line ends, which would break a string literal.
    EXPECT_NE(rig.web->scripts.back().find("a\\u2028b\\u2029c"), std::string::npos);
}

TEST(LocalSpeech, EventsInOrderWithPositionsAndDurations) {
    Rig rig;
    // At 22050 Hz, 2205 samples last 0.1 s and 6615 last 0.3 s.
    rig.zh->samples = [](const std::string& text) {
        // The second sentence sounds for 0.2 s after 0.1 s of silence.
        std::vector<float> v(text.find("再见") == std::string::npos ? 2205 : 6615, 0.5f);
        if (v.size() == 6615) std::fill(v.begin(), v.begin() + 2205, 0.0f);
        return v;
    };
    rig.web->scripts.clear();
    rig.say({{"cmd", "speak"}, {"id", "r1"}, {"text", "👍你好。再见"}, {"rate", 5}, {"emotion", "happy"}});
    // The first "seg" arrives although the device has not been pulled yet.
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1; }));
    EXPECT_TRUE(rig.ownDevice->outputOpen);
    EXPECT_FALSE(rig.hubDevice->outputOpen);
    EXPECT_EQ(rig.events()[0], (Json{{"type", "model"}, {"model", "中文专属"}, {"say", "zh-CN"}, {"page", "zh-CN"}, {"rate", 22050.0}}));
    // Slightly more than the 0.1 s of the first piece, so the second one begins and only then gets
    // its "seg".
    rig.play(rig.ownDevice, 0.12);
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 2; }));
    ASSERT_TRUE(rig.playUntil(rig.ownDevice, [&] { return rig.ended(); }));
    // Plays on past the end to show that no further event follows.
    rig.play(rig.ownDevice, 0.3);

    EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "start", "seg", "seg", "end"}));
    const auto ev = rig.events();
    EXPECT_EQ(ev[1], (Json{{"type", "start"}, {"id", "r1"}}));
    EXPECT_EQ(ev[2]["index"], 0);
    EXPECT_EQ(ev[2]["length"], 5);  // the emoji is two UTF-16 units
    EXPECT_NEAR(ev[2]["duration"].get<double>(), 0.1, 1e-6);
    // The first piece is 2 units of emoji, 2 characters and the full stop, so the second starts at
    // 5.
    EXPECT_EQ(ev[3]["index"], 5);
    EXPECT_EQ(ev[3]["length"], 2);
    // 0.05 s of the leading silence kept, the pad is 0: 0.25 s.
    EXPECT_NEAR(ev[3]["duration"].get<double>(), 0.25, 1e-3);
    EXPECT_EQ(ev[4], (Json{{"type", "end"}, {"id", "r1"}}));
    const auto calls = rig.zh->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "👍你好。");
    EXPECT_EQ(calls[0].emotion, "happy");
    EXPECT_EQ(calls[0].lang, "");
    // The requested rate of 5 is limited to double speed.
    EXPECT_FLOAT_EQ(calls[0].speed, 2.0f);
}

TEST(LocalSpeech, LongPiecesAreHeardWholeAndInOrder) {
    Rig rig;
    // 1 s at 0.5, then 0.5 s at 0.25 (at 22050 Hz; the mixer runs at 48000 Hz).
    rig.zh->samples = [](const std::string& t) { return std::vector<float>(t == "一。" ? 22050 : 11025, t == "一。" ? 0.5f : 0.25f); };
    rig.web->scripts.clear();
    rig.speak("一。二。");
    // Both pieces are synthesised, yet only the first is announced, because "seg" goes with
    // playback and not with synthesis.
    ASSERT_TRUE(rig.settle([&] { return rig.zh->calls().size() == 2 && rig.count("seg") == 1; }));
    // A plain wait that lets the second piece get in line behind the first before any sound is
    // pulled.
    rig.settle([] { return false; }, 0.05);
    std::vector<float> heard;
    ASSERT_TRUE(rig.playUntil(rig.ownDevice, [&] { return rig.ended(); }, 10, &heard));
    ASSERT_TRUE(rig.ended());
    size_t loud = 0, soft = 0;
    // Samples of the two channels alternate, so a step of two looks at one channel only.
    for (size_t i = 0; i < heard.size(); i += 2) {
        if (std::fabs(heard[i] - 0.5f) < 0.01f) ++loud;
        if (std::fabs(heard[i] - 0.25f) < 0.01f) ++soft;
    }
    // One second and half a second at 48000 Hz; the tolerance leaves room for blurred edges where
    // the level changes.
    EXPECT_NEAR(double(loud), 48000, 200);
    EXPECT_NEAR(double(soft), 24000, 200);
    // "end" once all of it has been heard, not before.
    EXPECT_NEAR(double(heard.size() / 2), 72000, 1000);
    EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "start", "seg", "seg", "end"}));
}

// Synthesis stays a few pieces ahead of what is heard, however long the text.
TEST(LocalSpeech, SynthesisWaitsForPlayback) {
    Rig rig;
    std::string text;
    for (int i = 0; i < 20; ++i) text += "你好。";
    rig.web->scripts.clear();
    rig.speak(text);
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1; }));
    // Time enough to synthesise far more than three pieces if nothing held it back; no sound is
    // pulled meanwhile.
    rig.settle([] { return false; }, 0.2);
    // With the first piece begun but not heard, synthesis stops after three of the twenty.
    EXPECT_EQ(rig.zh->calls().size(), 3u);
    ASSERT_TRUE(rig.playUntil(rig.ownDevice, [&] { return rig.ended(); }, 30));
    EXPECT_EQ(rig.zh->calls().size(), 20u);
    EXPECT_EQ(rig.count("seg"), 20u);
}

TEST(LocalSpeech, StopWhileTheSecondPiecePlays) {
    Rig rig;
    rig.zh->hold();
    // Lets exactly two calls through, so the third stays inside synthesis until the test releases
    // it.
    rig.zh->release(2);
    rig.web->scripts.clear();
    rig.speak("一。二。三。四。");
    ASSERT_TRUE(rig.zh->waitCalls(3));  // two synthesised, the third waits
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1; }));
    rig.play(rig.ownDevice, 0.12);  // the first piece has played, the second plays
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 2; }));
    rig.say({{"cmd", "stop"}});
    rig.zh->release(1);  // the third comes out of synthesis after the stop
    rig.settle([] { return false; }, 0.2);
    rig.play(rig.ownDevice, 0.5);
    rig.settle([] { return false; }, 0.1);

    // The third piece leaves no trace: two "seg" for the two that began, and a single "end" from
    // the stop.
    EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "start", "seg", "seg", "end"}));
    EXPECT_EQ(rig.zh->calls().size(), 3u);  // the fourth is never synthesised
    EXPECT_FALSE(rig.bridge->engine().mainMixerNode().hasTap(0));
    // The engine keeps running for the next request.
    EXPECT_TRUE(rig.bridge->engine().isRunning());
}

TEST(LocalSpeech, StaleWorkIsDroppedWhereverItIs) {
    Rig rig;
    rig.zh->hold();
    rig.speak("一。二。", "old");
    // The old request must really be in synthesis before the new one arrives, or its first piece
    // might never be asked for and the list of texts below would differ.
    ASSERT_TRUE(rig.zh->waitCalls(1));
    // A newer request while the old one's first piece is in synthesis: that piece is
    // dropped on arrival, its second is never made.
    rig.speak("新的。", "new");
    rig.zh->releaseAll();
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1; }));
    // One "end" is for the old request, sent when the new one replaces it, and one is for the new
    // request after it has played.
    ASSERT_TRUE(rig.playUntil(rig.ownDevice, [&] { return rig.count("end") == 2; }));
    std::vector<std::string> texts;
    for (const auto& c : rig.zh->calls()) texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"一。", "新的。"}));
    std::vector<Json> ids;
    for (const auto& e : rig.events())
        if (e.contains("id")) ids.push_back(e["id"]);
    // "model" carries no id and drops out here. The old request appears once, with its "end", as
    // it never got to "start".
    EXPECT_EQ(ids, (std::vector<Json>{"old", "new", "new", "new"}));  // end, start, seg, end
}

TEST(LocalSpeech, PiecesWithoutSamples) {
    {
        Rig rig;
        // Nothing can sound, so there is no "start" or "seg", but the page still gets its "end",
        // and without any sound being pulled.
        rig.zh->samples = [](const std::string&) { return std::vector<float>{}; };
        rig.web->scripts.clear();
        rig.speak("一。二。");
        ASSERT_TRUE(rig.settle([&] { return rig.ended(); }));
        EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "end"}));
    }
    {
        Rig rig;  // the last piece is empty: "end" once the first has played
        rig.zh->samples = [](const std::string& t) { return t == "二。" ? std::vector<float>{} : std::vector<float>(2205, 0.5f); };
        rig.web->scripts.clear();
        rig.speak("一。二。");
        ASSERT_TRUE(rig.settle([&] { return rig.zh->calls().size() == 2 && rig.count("seg") == 1; }));
        rig.settle([] { return false; }, 0.05);
        // The empty last piece must not end the request while the first is still waiting to be
        // heard.
        EXPECT_FALSE(rig.ended());
        ASSERT_TRUE(rig.playUntil(rig.ownDevice, [&] { return rig.ended(); }));
        EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "start", "seg", "end"}));
    }
    {
        Rig rig;  // nothing to say at all
        rig.web->scripts.clear();
        // Only punctuation, which splits into no pieces at all: the request ends without going to
        // the voice.
        rig.speak("……！？");
        rig.fp.loop.drain();
        EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "end"}));
        EXPECT_TRUE(rig.zh->calls().empty());
    }
}

TEST(LocalSpeech, WithoutAChineseVoiceNothingSpeaks) {
    Rig rig([](auto& o) { o.zh = false; });
    rig.web->scripts.clear();
    rig.speak("你好。");
    rig.fp.loop.drain();
    const auto ev = rig.events();
    ASSERT_EQ(ev.size(), 2u);
    // The page is still told which model answers, here one that stands for silence with a rate of
    // 0, and then the request ends.
    EXPECT_EQ(ev[0], (Json{{"type", "model"}, {"model", "无声"}, {"say", "zh-CN"}, {"page", "zh-CN"}, {"rate", 0}}));
    EXPECT_EQ(ev[1], (Json{{"type", "end"}, {"id", "r1"}}));
}

TEST(LocalSpeech, ParkedWhileTheVoicesLoad) {
    {
        Rig rig([](auto& o) { o.holdLoading = true; });
        rig.speak("你好。", "early");
        rig.say({{"cmd", "stop"}});  // does not cancel it
        // Virtual time, just short of the 8 seconds after which the second half of this test shows
        // the request given up.
        rig.fp.loop.advance(7.9);
        EXPECT_EQ(rig.types(), std::vector<std::string>{});
        rig.loading.release();
        ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1; }));
        // Event 0 is the voice list sent when the load finished; the parked request starts after
        // it.
        EXPECT_EQ(rig.events()[1]["type"], "model");
    }
    {
        Rig rig([](auto& o) { o.holdLoading = true; });
        rig.speak("你好。", "first");
        rig.speak("再见。", "second");  // replaces it without any event
        // The wait runs out here, again without an event. Voices that load later do not bring the
        // request back.
        rig.fp.loop.advance(8.0);
        rig.loading.release();
        rig.loaded();
        rig.settle([] { return false; }, 0.1);
        EXPECT_EQ(rig.types(), std::vector<std::string>{});
        EXPECT_TRUE(rig.zh->calls().empty());
    }
}

TEST(LocalSpeech, EngineThatCannotStartEndsTheRequest) {
    Rig rig([](auto& o) {
        // Affects only the bridge's own device, as the hub's was made before this is applied.
        o.ownDevice = [](fakes::NullAudioDevice& d) { d.outputError = platform::AudioError{"wenmar.audio", 1, "no sink"}; };
    });
    rig.web->scripts.clear();
    rig.speak("你好。");
    rig.fp.loop.drain();
    EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "end"}));
    // The engine is tried before any synthesis, so no work is spent on a request that cannot be
    // heard.
    EXPECT_TRUE(rig.zh->calls().empty());
}

// The engine stops under her voice (the server goes away, echo cancellation is switched):
// the pieces that never began get no "seg", the request ends at once, and the next one
// starts the engine again.
TEST(LocalSpeech, EngineStoppedUnderTheRequestEndsItWithoutUnplayedSegs) {
    for (const bool viaHub : {false, true}) {
        SCOPED_TRACE(viaHub ? "shared engine, echo cancellation switched off" : "own engine, server gone");
        Rig rig;
        if (viaHub) {
            // With echo cancellation on, the bridge speaks through the hub's engine instead of its
            // own.
            ASSERT_TRUE(rig.hub->ensureEchoCancel(true));
        }
        auto* device = viaHub ? rig.hubDevice : rig.ownDevice;
        rig.web->scripts.clear();
        rig.speak("一。二。三。四。");
        // At least one more piece is ready behind the one playing, so there is something that must
        // not be announced when the engine stops.
        ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1 && rig.zh->calls().size() >= 2; }));
        EXPECT_EQ(rig.bridge->viaHub(), viaHub);
        rig.play(device, 0.05);
        if (viaHub) {
            ASSERT_TRUE(rig.hub->ensureEchoCancel(false));
        } else {
            rig.ownDevice->fail(platform::AudioError{"wenmar.audio", 5, "server gone"});
        }
        ASSERT_TRUE(rig.settle([&] { return rig.ended(); }));
        rig.settle([] { return false; }, 0.1);
        EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "start", "seg", "end"}));
        // A call already under way may still finish, which is why this is an upper limit and not
        // an exact count.
        EXPECT_LE(rig.zh->calls().size(), 3u) << "synthesis went on for a request that had ended";

        rig.web->scripts.clear();
        rig.speak("五。", "r2");
        ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1; }));
        EXPECT_FALSE(rig.bridge->viaHub());
        // In the hub case the own engine starts for the first time here; in the other it ran for
        // the first request and is started again.
        EXPECT_EQ(rig.ownDevice->outputStarts, viaHub ? 1 : 2);
        ASSERT_TRUE(rig.playUntil(rig.ownDevice, [&] { return rig.ended(); }));
    }
}

TEST(LocalSpeech, HugeAndStrangeTextsNeitherCrashNorBlock) {
    Rig rig;
    // 50 samples are about 2.3 ms at 22050 Hz, so 10000 pieces come to roughly 23 seconds of
    // sound.
    rig.zh->samples = [](const std::string&) { return std::vector<float>(50, 0.5f); };
    std::string huge;
    // Each repeat is one piece: the full stop ends it, and it has too few letters to be cut at the
    // comma.
    for (int i = 0; i < 10000; ++i) huge += "好的👍🏽，\uFFFD。";
    rig.web->scripts.clear();
    rig.speak(huge);
    // Synthesis keeps only a few pieces ahead of what is heard: play them all.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rig.zh->calls().size() < 10000 && std::chrono::steady_clock::now() < until) {
        rig.ownDevice->pull(480);
        rig.fp.loop.drain();
        std::this_thread::yield();
    }
    EXPECT_EQ(rig.zh->calls().size(), 10000u);
    rig.say({{"cmd", "stop"}});
    rig.fp.loop.drain();
    // One "end" in all, whether the last piece had finished by itself or the stop cut it off.
    EXPECT_EQ(rig.count("end"), 1u);
}

}  // namespace
}  // namespace wenmar::voice
