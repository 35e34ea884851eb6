// Speak routing through the "tts" channel: the language, one voice or mixed reading, the
// voice, parking, and what the page is told.
#include "SpeakRig.h"

namespace wenmar::voice::speaktest {
namespace {

// What a fake voice was asked to synthesize. All four fields are compared, so a wrong language or
// emotion fails a route as much as a wrong text.
struct Call {
    std::string voice, text, lang, emotion;
    bool operator==(const Call&) const = default;
};
// Lets a failed comparison print the calls readably.
std::ostream& operator<<(std::ostream& o, const Call& c) {
    return o << "{" << c.voice << ", " << c.text << ", " << c.lang << ", " << c.emotion << "}";
}

// One row: the page's language, the text and the voices there are, then the model name and
// language the page is told and the calls the local voices get. No calls means that a system voice
// reads the text or nothing does.
struct Route {
    const char* page;
    const char* text;
    bool zh, en, intl;
    bool system;  // the system has female voices for ja-JP and zh-CN
    const char* model;
    const char* say;
    std::vector<Call> calls;  // per voice in the order 小暖, Ava, Multi
};

// Grouped by voice, not by time: the order in which two voices were asked in mixed reading does
// not show here.
std::vector<Call> callsOf(SpeakRig& rig) {
    std::vector<Call> out;
    for (const auto& v : {rig.zh, rig.en, rig.intl})
        for (const auto& c : v->calls()) out.push_back({v->name(), c.text, c.lang, c.emotion});
    return out;
}

// Each row gets a fresh rig and one request with the emotion "happy". The multilingual voice is
// expected to get "calm" all the same, and the Chinese voice gets an empty language when it reads
// the whole text alone. For "你好，world" with both voices, the text is cut after the full-width
// comma, 小暖 gets "你好，" as zh-CN and Ava gets "world" as en-US.
TEST(SpeakRouting, Table) {
    const Route routes[] = {
        // Mixed reading: the Chinese run keeps the full-width comma.
        {"zh-CN", "你好，world", true, true, false, false, "中英混读 中英", "zh-CN",
         {{"小暖", "你好，", "zh-CN", "happy"}, {"Ava", "world", "en-US", "happy"}}},
        {"zh-CN", "你好，world", true, false, true, false, "中英混读 中外", "zh-CN",
         {{"小暖", "你好，", "zh-CN", "happy"}, {"Multi", "world", "en-US", "calm"}}},
        {"zh-CN", "你好，world", true, false, false, false, "中文专属", "zh-CN", {{"小暖", "你好，world", "", "happy"}}},
        {"zh-CN", "Hello there", true, true, false, false, "英文专属", "en-US", {{"Ava", "Hello there", "en-US", "happy"}}},
        {"zh-CN", "Hello there", true, false, true, false, "外语", "en-US", {{"Multi", "Hello there", "en-US", "calm"}}},
        // On a French page the foreign side is French.
        {"fr-FR", "你好 bonjour", true, true, true, false, "中英混读 中外", "zh-CN",
         {{"小暖", "你好 ", "zh-CN", "happy"}, {"Multi", "bonjour", "fr-FR", "calm"}}},
        {"fr-FR", "Bonjour", true, true, true, false, "外语", "fr-FR", {{"Multi", "Bonjour", "fr-FR", "calm"}}},
        // Japanese pages never read mixed.
        {"ja-JP", "漢字 and English", true, true, true, false, "外语", "ja-JP",
         {{"Multi", "漢字 and English", "ja-JP", "calm"}}},
        {"ja-JP", "漢字 and English", true, true, false, true, "系统女声 Kyoko", "ja-JP", {}},
        {"ja-JP", "漢字 and English", true, true, false, false, "无声", "ja-JP", {}},
        {"zh-TW", "你好 world", true, true, false, false, "中文专属", "zh-TW", {{"小暖", "你好 world", "", "happy"}}},
        {"zh-CN", "123, 456!", true, true, false, false, "中文专属", "zh-CN", {{"小暖", "123, 456!", "", "happy"}}},
        // One run holding Han is Chinese whatever the page.
        {"en-US", "1你好", true, true, false, false, "中文专属", "zh-CN", {{"小暖", "1你好", "", "happy"}}},
        // Kana make it Japanese on every page.
        {"zh-CN", "ひらがなと漢字", true, true, true, false, "外语", "ja-JP", {{"Multi", "ひらがなと漢字", "ja-JP", "calm"}}},
        {"ko-KR", "안녕 hello", true, true, false, false, "无声", "ko-KR", {}},
        // Without a Chinese voice: a system voice, or nothing.
        {"zh-CN", "你好", false, true, false, true, "系统女声 Tingting", "zh-CN", {}},
        {"zh-CN", "你好", false, false, false, false, "无声", "zh-CN", {}},
        // Mixed reading needs the Chinese voice: the English voice reads it all.
        {"en-US", "Hello 你好", false, true, false, true, "系统女声 Tingting", "zh-CN", {}},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(std::string(r.page) + " " + r.text);
        SpeakRig rig([&](auto& o) {
            o.zh = r.zh;
            o.en = r.en;
            o.intl = r.intl;
            // The male voice has the better quality and the right language, so choosing Tingting
            // shows that quality does not outweigh the gender.
            if (r.system)
                o.system = {female("Kyoko", "ja-JP"), female("Tingting", "zh-CN"),
                            {"m", "Ting", "zh-CN", platform::VoiceGender::Male, platform::VoiceQuality::Premium}};
        });
        rig.say({{"cmd", "speak"}, {"id", "r"}, {"text", r.text}, {"lang", r.page}, {"emotion", "happy"}});
        // The model event and the synthesis calls come from different threads, so both are waited
        // for. Rows without calls are done at the model event.
        ASSERT_TRUE(rig.settle([&] { return rig.count("model") == 1 && callsOf(rig).size() == r.calls.size(); }));
        const auto model = rig.events().front();
        EXPECT_EQ(model["model"], r.model);
        EXPECT_EQ(model["say"], r.say);
        EXPECT_EQ(model["page"], r.page);
        EXPECT_EQ(callsOf(rig), r.calls);
        const std::string name = r.model;
        if (name == "无声") {
            // The page still gets an end, so a request that nothing can read does not stay open.
            EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "end"}));
            EXPECT_EQ(model["rate"], Json(0));
            // JSON numbers compare equal across types, 0 and 0.0 alike, so the integer type needs
            // a check of its own.
            EXPECT_TRUE(model["rate"].is_number_integer());
        } else if (name.rfind("系统女声 ", 0) == 0) {
            EXPECT_TRUE(model["rate"].is_number_integer());
            // A system voice gets the whole text as one utterance, even when it mixes scripts.
            ASSERT_EQ(rig.fp.synthesizer.given.size(), 1u);
            EXPECT_EQ(rig.fp.synthesizer.given[0].utterance->text, r.text);
            EXPECT_EQ(rig.fp.synthesizer.given[0].utterance->voice->name, name.substr(std::string("系统女声 ").size()));
        } else if (name.rfind("中英混读", 0) == 0) {
            EXPECT_TRUE(model["rate"].is_number_float());
            // Mixed reading reports one common rate, though 小暖 gives 22050 Hz and Ava 24000 Hz.
            EXPECT_EQ(model["rate"], 44100.0);
        } else {
            EXPECT_TRUE(model["rate"].is_number_float());
        }
        // Local reading and silence must not reach the system synthesizer at all.
        if (name.rfind("系统女声", 0) != 0) {
            EXPECT_TRUE(rig.fp.synthesizer.given.empty());
        }
    }
}

// Positions count UTF-16 units of the whole text: the emoji takes 2 and "你好，" 3, so the first
// segment is 0 to 5 and "world" starts at 5, not at 0 of its own run.
TEST(SpeakRouting, MixedPiecesCarryUtf16PositionsIntoSegments) {
    SpeakRig rig([](auto& o) { o.zh = true; o.en = true; });
    rig.say({{"cmd", "speak"}, {"id", "r"}, {"text", "😀你好，world"}});
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 1; }));
    // The first segment is announced without any sound being pulled; the second needs playback to
    // move on.
    rig.play(rig.ownDevice, 0.15);
    ASSERT_TRUE(rig.settle([&] { return rig.count("seg") == 2; }));
    std::vector<std::pair<int, int>> segs;
    for (const auto& e : rig.events())
        if (e["type"] == "seg") segs.emplace_back(e["index"], e["length"]);
    EXPECT_EQ(segs, (std::vector<std::pair<int, int>>{{0, 5}, {5, 5}}));
}

// A request needs a text that is not empty and an id that is a string. The four bad ones each
// break one of these rules, and none may end or replace what is being spoken.
TEST(SpeakRouting, RefusedRequestsLeaveTheSpeakingAlone) {
    SpeakRig rig([](auto& o) { o.zh = true; });
    // Keeps the first synthesis unfinished, so the request is surely still in progress when the
    // bad ones arrive.
    rig.zh->hold();
    rig.say({{"cmd", "speak"}, {"id", "r"}, {"text", "你好。"}});
    ASSERT_TRUE(rig.zh->waitCalls(1));
    // Taken after the good request, which may stop the synthesizer itself; only stops added by the
    // bad ones would show.
    const int stops = rig.fp.synthesizer.stops;
    for (const Json& bad : {Json{{"cmd", "speak"}, {"id", "x"}}, Json{{"cmd", "speak"}, {"id", "x"}, {"text", ""}},
                            Json{{"cmd", "speak"}, {"text", "你好"}}, Json{{"cmd", "speak"}, {"id", 3}, {"text", "你好"}}})
        rig.say(bad);
    rig.fp.loop.drain();
    EXPECT_EQ(rig.types(), (std::vector<std::string>{"model"}));
    EXPECT_EQ(rig.fp.synthesizer.stops, stops);
}

// A request that no loaded voice can serve is kept back while loading goes on, and the page hears
// nothing of it. When loading ends it is routed with the voices there are then.
TEST(SpeakRouting, ParkedRequestsWaitForTheVoiceTheyNeed) {
    // Loading ends with the voice: carried out then.
    {
        SpeakRig rig([](auto& o) { o.zh = true; o.intl = true; o.holdIntl = true; });
        ASSERT_TRUE(rig.settle([&] { return rig.web->scripts.size() >= 1; }));  // the Chinese voice is there
        rig.say({{"cmd", "speak"}, {"id", "p"}, {"text", "Bonjour"}, {"lang", "fr-FR"}});
        // Virtual time, so this takes no real waiting. The request is still parked afterwards.
        rig.fp.loop.advance(7.9);
        EXPECT_TRUE(rig.types().empty());
        rig.releaseIntl();
        rig.loaded();
        ASSERT_EQ(rig.count("model"), 1u);
        EXPECT_EQ(rig.events()[0]["model"], "外语");
    }
    // Loading ends without a Chinese voice: the system voice, or nothing.
    {
        // Tingting could read this from the start, yet the request waits: the system voice is used
        // only once loading has ended without a local one.
        SpeakRig rig([](auto& o) { o.holdIntl = true; o.system = {female("Tingting", "zh-CN")}; });
        rig.say({{"cmd", "speak"}, {"id", "p"}, {"text", "你好"}});
        rig.fp.loop.drain();
        EXPECT_TRUE(rig.types().empty());
        rig.releaseIntl();
        rig.loaded();
        EXPECT_EQ(rig.events()[0]["model"], "系统女声 Tingting");
    }
    {
        SpeakRig rig([](auto& o) { o.holdIntl = true; });
        rig.say({{"cmd", "speak"}, {"id", "p"}, {"text", "你好"}});
        rig.releaseIntl();
        rig.loaded();
        EXPECT_EQ(rig.types(), (std::vector<std::string>{"model", "end"}));
        EXPECT_EQ(rig.events()[0]["model"], "无声");
    }
}

// The French request needs the held voice and is parked; the Chinese one sent after it can be
// served and goes ahead. Once carried out, the parked request acts like a new one and ends the
// other, although it was sent first.
TEST(SpeakRouting, ParkedRequestStopsTheLaterOneWhenLoadingEnds) {
    SpeakRig rig([](auto& o) { o.zh = true; o.intl = true; o.holdIntl = true; });
    ASSERT_TRUE(rig.settle([&] { return rig.web->scripts.size() >= 1; }));
    rig.say({{"cmd", "speak"}, {"id", "parked"}, {"text", "Bonjour"}, {"lang", "fr-FR"}});
    rig.say({{"cmd", "speak"}, {"id", "later"}, {"text", "你好。"}, {"lang", "zh-CN"}});
    // Local synthesis waits behind the loads on the work queue: the later request is in
    // progress but has not sounded yet.
    rig.fp.loop.drain();
    // This one event belongs to the later request; the parked one has caused none so far.
    ASSERT_EQ(rig.count("model"), 1u);
    rig.releaseIntl();
    rig.loaded();
    // Each event becomes its type and its id, or the model name for events that carry no id.
    std::vector<std::string> seen;
    for (const auto& e : rig.events())
        seen.push_back(e["type"].get<std::string>() + ":" + (e.contains("id") ? e["id"].get<std::string>() : e["model"].get<std::string>()));
    ASSERT_GE(seen.size(), 3u);
    // Only the first three are compared, as more events of the French request may already have
    // followed.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
              (std::vector<std::string>{"model:中文专属", "end:later", "model:外语"}));
    // The later request gets its end without ever having had a start, because it was stopped
    // before it sounded.
    for (const auto& e : seen) EXPECT_NE(e, "start:later");
    // The language follows the request carried out last, not the message received last.
    EXPECT_EQ(rig.bridge->lang(), "fr-FR");
}

}  // namespace
}  // namespace wenmar::voice::speaktest
