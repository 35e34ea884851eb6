// While she speaks: held-back partials, the barge-in test, "talk" off; the text rules
// and the search for an on-device sibling language.
#include "SpeechFixture.h"

namespace wenmar::speechtest {
namespace {

class Talk : public SpeechFixture {
protected:
    void talk(const std::string& herText) { post({{"cmd", "talk"}, {"on", true}, {"text", herText}}); }
    void talkOff() { post({{"cmd", "talk"}, {"on", false}}); }
};

TEST_F(Talk, HerEchoIsHeldBackAndTheUserIsHeardOverHer) {
    start("live");
    hear("我想问");
    log();
    talk("今天天气很好");
    advance(0.2);
    hear("我想问今天的天气");  // within 0.3 s: neither sent nor tested, even though it is the user's
    EXPECT_EQ(log(), Log{});
    advance(0.2);
    hear("我想问今天天气很好");  // only her words after the base
    EXPECT_EQ(log(), Log{});
    // The tick ends nothing while she speaks and the user has not been heard.
    advance(5);
    EXPECT_EQ(log(), Log{});
    EXPECT_TRUE(bridge->running());

    // The "partial" after "barge" carries the whole text, also what came before she spoke.
    hear("我想问今天天气很好你能不能先停下来听我说");
    EXPECT_EQ(log(), (Log{"barge", "partial:我想问今天天气很好你能不能先停下来听我说"}));
    // From now on partials flow and the tick may end the utterance.
    hear("我想问今天天气很好你能不能先停下来听我说？");
    EXPECT_EQ(log(), Log{"partial:我想问今天天气很好你能不能先停下来听我说？"});
    Log seen;
    EXPECT_GT(untilEnd(1.0, &seen), 0.0);
    EXPECT_EQ(seen, (Log{"final:我想问今天天气很好你能不能先停下来听我说？", "state:off"}));
}

TEST_F(Talk, TalkOffDropsAnUtteranceThatWasOnlyHerEcho) {
    start("live");
    hear("嗯");
    talk("你好呀");
    advance(0.5);
    hear("嗯你好呀");
    log();
    talkOff();
    EXPECT_EQ(log(), Log{"state:off"});
    advance(0.26);
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
}

TEST_F(Talk, TalkOffLeavesTheSessionWhenNothingChangedOrTheUserWasHeard) {
    start("live");
    hear("嗯");
    talk("你好呀");
    advance(1);
    log();
    talkOff();
    EXPECT_TRUE(bridge->running());

    talk("hello there");
    advance(0.5);
    hear("嗯 what time is it");
    EXPECT_EQ(log(), (Log{"barge", "partial:嗯 what time is it"}));
    talkOff();
    EXPECT_TRUE(bridge->running());
    EXPECT_EQ(log(), Log{});
}

TEST_F(Talk, FinalResultWhileSheSpeaksEndsWithoutFinal) {
    start("live");
    talk("我在说话");
    advance(0.5);
    hear("我在说话", true);
    EXPECT_EQ(log(), (Log{"info", "state:on", "state:off"}));
    advance(0.26);
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
    // The talk state belongs to the bridge: the new session is tested whole.
    advance(0.5);
    hear("我在说话");
    EXPECT_EQ(log(), Log{});
    hear("请等一等我");
    EXPECT_EQ(log(), (Log{"barge", "partial:请等一等我"}));
    hear("请等一等我", true);
    EXPECT_EQ(log(), (Log{"final:请等一等我", "state:off"}));
}

TEST_F(Talk, StartAndCancelClearTheTalkState) {
    start("tap");
    talk("你好");
    start("tap");
    hear("你好");
    EXPECT_EQ(log().back(), "partial:你好");
}

// ---------------------------------------------------------------------------------------

struct SpeechCase {
    const char* heard;
    const char* hers;
    bool user;
};

TEST_F(Talk, IsUserSpeech) {
    const SpeechCase cases[] = {
        {"好", "", false},                   // fewer than 2 units
        {"你好吗", "你好", false},           // 1 of 3 novel
        {"今天几点", "你好", true},
        {"好的好的", "好", true},            // 2 of 4: exactly half counts
        {"hello there", "Hello there!", false},
        {"hello world", "hello there", true},  // 1 of 2
        {"OK", "", false},                   // one word
        {"すし", "", true},                  // kana: characters
        {"안녕", "", true},                  // Hangul syllables: characters
        {"\u1100\u1102", "", false},         // Hangul Jamo: words, and that is one word
        {"，。好", "", false},               // punctuation is not counted
        {"HELLO世界", "hello", true},        // characters as they are: no case folding
        {"hear me now", "你好 hear me", false},  // her text is taken apart the heard text's way
    };
    for (const auto& c : cases) {
        talk(c.hers);
        EXPECT_EQ(bridge->isUserSpeech(c.heard), c.user) << c.heard << " / " << c.hers;
    }
}

TEST(Words, SplitAtAllButLettersNumbersAndApostrophe) {
    using V = std::vector<std::string>;
    EXPECT_EQ(voice::SpeechBridge::words("don't stop"), (V{"don't", "stop"}));
    EXPECT_EQ(voice::SpeechBridge::words("don\u2019t"), (V{"don", "t"}));
    EXPECT_EQ(voice::SpeechBridge::words("  Hello, WORLD-42!  "), (V{"hello", "world", "42"}));
    EXPECT_EQ(voice::SpeechBridge::words("ÉCOLE straße"), (V{"école", "straße"}));
    EXPECT_EQ(voice::SpeechBridge::words("?!"), V{});
}

// ---------------------------------------------------------------------------------------

class Sibling : public ::testing::Test {
protected:
    fakes::FakeRecognizers r;
    std::shared_ptr<platform::SpeechRecognizer> find(const std::string& id) {
        r.asked.clear();
        return voice::SpeechBridge::onDeviceSibling(&r, id);
    }
};

TEST_F(Sibling, ChineseTriesTheMainlandTaiwanHongKongOrderFirst) {
    r.add("zh-SG", false);
    r.add("zh_MO", false);
    r.add("zh-HK", true, false);  // not available
    r.add("zh-TW");
    r.add("en-US");
    auto s = find("zh-SG");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->localeIdentifier(), "zh-TW");
    EXPECT_EQ(r.asked, (std::vector<std::string>{"zh-CN", "zh-TW"}));

    r.byId["zh-TW"]->onDevice = false;
    EXPECT_FALSE(find("zh-SG"));
    // zh-CN, zh-TW, zh-HK, then the supported ones in order (zh-HK and zh-TW again); the asked one is skipped.
    EXPECT_EQ(r.asked, (std::vector<std::string>{"zh-CN", "zh-TW", "zh-HK", "zh-HK", "zh-MO", "zh-TW"}));
}

TEST_F(Sibling, OtherLanguagesLookOnlyAtTheirOwnRegions) {
    r.add("en-US", false);
    r.add("en-GB");
    r.add("en");
    r.add("eng-XX");
    auto s = find("en_US");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->localeIdentifier(), "en");
    EXPECT_EQ(r.asked, std::vector<std::string>{"en"});  // "en" < "en-GB"; en-US is skipped

    r.add("yue-CN", false);
    r.add("yue-HK");
    r.add("yu-XX");
    s = find("yue-CN");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->localeIdentifier(), "yue-HK");
    EXPECT_EQ(r.asked, std::vector<std::string>{"yue-HK"});

    EXPECT_FALSE(find(""));
    EXPECT_FALSE(find("--_"));
    EXPECT_TRUE(r.asked.empty());
    EXPECT_FALSE(find("fr-FR"));
}

}  // namespace
}  // namespace wenmar::speechtest
