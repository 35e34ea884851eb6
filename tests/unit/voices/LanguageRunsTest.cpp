#include "voice/LanguageRuns.h"

#include <unicode/unistr.h>

#include <gtest/gtest.h>

namespace wenmar::voice {
namespace {

int utf16Length(const std::string& s) { return icu::UnicodeString::fromUTF8(s).length(); }

TEST(SpokenLanguage, ClassesOutweighEachOtherInOrder) {
    struct Case {
        const char* text;
        const char* page;
        const char* spoken;
    };
    const Case cases[] = {
        {"こんにちは", "en-US", "ja-JP"},
        {"漢字とかな", "zh-CN", "ja-JP"},       // kana outweigh Han
        {"カタカナ hello", "ko-KR", "ja-JP"},
        {"안녕하세요", "zh-CN", "ko-KR"},
        {"안녕 你好 hi", "ja-JP", "ko-KR"},     // hangul outweighs Han and Latin
        {"\u1100\u1161", "en-US", "ko-KR"},      // conjoining jamo
        {"你好", "zh-TW", "zh-TW"},
        {"你好", "ja-JP", "ja-JP"},
        {"你好", "en-US", "zh-CN"},
        {"你好 world", "fr-FR", "zh-CN"},      // Han outweighs Latin
        {"\u3400", "de", "zh-CN"},               // extension A
        {"hello", "zh-CN", "en-US"},
        {"hello", "ko-KR", "en-US"},
        {"\u00C7a va", "ja", "en-US"},          // Latin-1 letters count as Latin
        {"hello", "fr-FR", "fr-FR"},
        {"123, 456!", "zh-CN", "zh-CN"},
        {"", "de-DE", "de-DE"},
        {"\U0001F600", "zh-CN", "zh-CN"},
    };
    for (const Case& c : cases) EXPECT_EQ(spokenLanguage(c.text, c.page), c.spoken) << c.text << " on " << c.page;
}

TEST(LanguageRuns, CutsByCharacterKind) {
    using R = LanguageRun;
    struct Case {
        const char* text;
        std::vector<LanguageRun> runs;
    };
    const Case cases[] = {
        {"你好，world", {R{"你好，", 0, 3, true}, R{"world", 3, 5, false}}},
        {"Hi 你好", {R{"Hi ", 0, 3, false}, R{"你好", 3, 2, true}}},
        {"你好 world 再见", {R{"你好 ", 0, 3, true}, R{"world ", 3, 6, false}, R{"再见", 9, 2, true}}},
        // Neutral characters first take the kind of the first letter.
        {"1你好", {R{"1你好", 0, 3, true}}},
        {"2024 is here", {R{"2024 is here", 0, 12, false}}},
        {"", {R{"", 0, 0, true}}},
        {"123！", {R{"123！", 0, 4, true}}},
        {"hello", {R{"hello", 0, 5, false}}},
        // An emoji is neutral: two UTF-16 units riding with the Chinese after it.
        {"\U0001F600你好world", {R{"\U0001F600你好", 0, 4, true}, R{"world", 4, 5, false}}},
        // A combining mark stays in its character.
        {"e\u0301t 中", {R{"e\u0301t ", 0, 4, false}, R{"中", 4, 1, true}}},
        // Kana and hangul are letters, not Han.
        {"日本語です", {R{"日本語", 0, 3, true}, R{"です", 3, 2, false}}},
        {"안녕 你好", {R{"안녕 ", 0, 3, false}, R{"你好", 3, 2, true}}},
        // A Han character outside the two blocks (a surrogate pair) is an ordinary letter.
        {"你\U00020000", {R{"你", 0, 1, true}, R{"\U00020000", 1, 2, false}}},
        // A flag is one character of four units.
        {"hi\U0001F1E8\U0001F1F3好", {R{"hi\U0001F1E8\U0001F1F3", 0, 6, false}, R{"好", 6, 1, true}}},
    };
    for (const Case& c : cases) {
        const auto runs = languageRuns(c.text);
        EXPECT_EQ(runs, c.runs) << c.text;
        // The runs cover the text: joined they give it back, and the lengths add up.
        std::string joined;
        int next = 0;
        for (const auto& r : runs) {
            joined += r.text;
            EXPECT_EQ(r.index, next) << c.text;
            EXPECT_EQ(r.length, utf16Length(r.text)) << c.text;
            next += r.length;
        }
        EXPECT_EQ(joined, c.text);
        EXPECT_EQ(next, utf16Length(c.text)) << c.text;
    }
}

TEST(LanguageListed, PrimarySubtagLowerCasedAndExact) {
    const std::vector<std::string> langs = {"en", "ja", "fr"};
    struct Case {
        const char* tag;
        bool fits;
    };
    const Case cases[] = {
        {"en-US", true}, {"EN", true}, {"ja-JP", true}, {"--fr--CA", true},
        {"en_US", false},  // underscores do not separate
        {"eng", false}, {"e", false}, {"", false}, {"-", false}, {"zh-CN", false},
    };
    for (const Case& c : cases) EXPECT_EQ(languageListed(langs, c.tag), c.fits) << c.tag;
    EXPECT_FALSE(languageListed({}, "en"));
}

TEST(HanTest, BlocksOnly) {
    EXPECT_TRUE(hasHan("a中b"));
    EXPECT_TRUE(hasHan("\u3400"));
    EXPECT_FALSE(hasHan("かな"));
    EXPECT_FALSE(hasHan("\U00020000"));
    EXPECT_FALSE(hasHan(""));
}

}  // namespace
}  // namespace wenmar::voice
