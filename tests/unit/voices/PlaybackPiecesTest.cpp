// The local-voice pipeline's pure steps: sentence pieces, trimming, resampling, speed.
#include "voice/SentenceStream.h"
#include "voice/VoiceBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wenmar::voice {
namespace {

using S = VoiceBridge::Sentence;

struct SplitCase {
    const char* text;
    std::vector<S> pieces;
};

TEST(Split, Table) {
    const SplitCase cases[] = {
        {"你好。今天天气不错！", {{"你好。", 0, 3}, {"今天天气不错！", 3, 7}}},
        {"Hi. I am here.", {{"Hi. ", 0, 4}, {"I am here.", 4, 10}}},
        {"Pi is 3.14 today.", {{"Pi is 3.14 today.", 0, 17}}},
        {"……好的", {{"好的", 2, 2}}},
        {"你好。:)。再见", {{"你好。:)。", 0, 6}, {"再见", 6, 2}}},
        {"好的！！！  下一句", {{"好的！！！  ", 0, 7}, {"下一句", 7, 3}}},
        {"嗯。……", {{"嗯。……", 0, 4}}},
        {"今天我们一起去公园散步，然后去吃晚饭吧。", {{"今天我们一起去公园散步，", 0, 12}, {"然后去吃晚饭吧。", 12, 8}}},
        // Fewer than 12 letters: never cut.
        {"我们去公园，然后吃饭。", {{"我们去公园，然后吃饭。", 0, 11}}},
        // A comma with fewer than 3 letters before it is passed over; the next one cuts.
        {"好，我们今天一起去公园，然后吃饭吧。", {{"好，我们今天一起去公园，", 0, 12}, {"然后吃饭吧。", 12, 6}}},
        // ", " cuts, the rest begins with the space; a comma without a space does not.
        {"Well,yes we went to the park, then we ate.", {{"Well,yes we went to the park,", 0, 29}, {" then we ate.", 29, 13}}},
        // Only the first piece is ever cut.
        {"好。今天我们一起去公园散步，然后去吃晚饭吧。", {{"好。", 0, 2}, {"今天我们一起去公园散步，然后去吃晚饭吧。", 2, 20}}},
        // A line feed ends a piece; other white space is an ordinary character.
        {"第一行\n第二行\t完", {{"第一行\n", 0, 4}, {"第二行\t完", 4, 5}}},
        // Positions in UTF-16 units: an emoji with a skin tone is one character of 4 units.
        {"👍🏽好。再见", {{"👍🏽好。", 0, 6}, {"再见", 6, 2}}},
        {"。！？…", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(VoiceBridge::split(c.text), c.pieces) << c.text;
}

TEST(Split, LongTextCoversItself) {
    // 100 000 terminators after 20 000 sentence parts: all glued to the last piece.
    std::string text;
    int units = 0;
    for (int i = 0; i < 20000; ++i) {
        text += i % 7 ? "好的" : "。";
        units += i % 7 ? 2 : 1;
    }
    text += std::string(100000, '!');
    units += 100000;
    const auto pieces = VoiceBridge::split(text);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().index, 1);  // the leading "。" has no letters: dropped
    int at = pieces.front().index;
    for (const auto& p : pieces) {
        ASSERT_EQ(p.index, at);
        at += p.length;
    }
    EXPECT_EQ(at, units);
}

// Text with no sentence end is cut at words into pieces the voices read well, and the
// pieces still cover it; marks after the last word stay with it.
TEST(Split, LongPiecesAreCutAtWords) {
    std::string english, chinese, oneWord;
    for (int i = 0; i < 300; ++i) english += "word" + std::to_string(i % 10) + " ";
    for (int i = 0; i < 100; ++i) chinese += "我们今天";
    oneWord = std::string(250, 'a') + std::string(300, '!');
    for (const std::string& text : {english, chinese, oneWord}) {
        const auto pieces = VoiceBridge::split(text);
        ASSERT_GT(pieces.size(), 2u) << text.substr(0, 20);
        int at = 0;
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto& p = pieces[i];
            EXPECT_EQ(p.index, at);
            if (i + 1 < pieces.size()) {
                EXPECT_LE(p.length, 100);
                EXPECT_GE(p.length, 50);
            }
            at += p.length;
            joined += p.text;
        }
        EXPECT_EQ(joined, text);
        for (size_t i = 0; i + 1 < pieces.size(); ++i) {
            if (text == english) {
                EXPECT_NE(pieces[i + 1].text.front(), 'o') << pieces[i + 1].text;
            } else if (text == chinese) {  // 我们 and 今天 are words: never cut between their characters
                EXPECT_EQ(pieces[i].length % 2, 0) << pieces[i].text;
            }
        }
        if (text == oneWord) {
            EXPECT_EQ(pieces.back().text.back(), '!');
        }
    }
}

// Pieces made a block at a time are those of the whole text, whatever the block size.
TEST(Split, BlocksGiveTheSamePieces) {
    std::string text = "、、 好的，我们今天出去走走吧。」。 ";
    for (int i = 0; i < 40; ++i) {
        text += i % 3 ? "Short one. " : "今天天气很好我们出去走走！！ ";
        if (i % 7 == 0)
            for (int w = 0; w < 60; ++w) text += w % 2 ? "word " : "👍🏽字";
        if (i % 11 == 0) text += std::string(300, '!') + "。。";
    }
    const auto whole = VoiceBridge::split(text);
    for (int block : {1, 233, 1000, 1 << 30}) {
        SCOPED_TRACE(block);
        SentenceStream stream(text, block);
        std::vector<VoiceBridge::Sentence> pieces;
        while (auto p = stream.next()) pieces.push_back(*p);
        EXPECT_EQ(pieces, whole);
    }
}

struct TrimCase {
    const char* name;
    std::vector<float> samples;
    double rate;
    size_t from, to;  // kept range
    double pad;
};

std::vector<float> loud(size_t n, size_t from, size_t to) {
    std::vector<float> v(n, 0.0f);
    for (size_t i = from; i < to; ++i) v[i] = 0.5f;
    return v;
}

TEST(TrimSilence, Table) {
    const TrimCase cases[] = {
        {"sound in the middle", loud(1000, 300, 600), 1000, 250, 850, 0.25},
        {"sound to the end", loud(1000, 300, 1000), 1000, 250, 1000, 0.0},
        {"sound from the start", loud(1000, 0, 100), 1000, 0, 350, 0.25},
        {"too short", loud(40, 10, 20), 1000, 0, 40, 0.0},
        {"silence", std::vector<float>(1000, 0.0f), 1000, 0, 1000, 0.0},
        {"quiet below 1 % of the peak", [] {
             auto v = loud(1000, 500, 510);
             for (size_t i = 0; i < 500; ++i) v[i] = 0.004f;
             return v;
         }(), 1000, 450, 760, 0.25},
    };
    for (const auto& c : cases) {
        auto t = VoiceBridge::trimSilence(c.samples, c.rate, 0.05, 0.25);
        EXPECT_EQ(t.samples, std::vector<float>(c.samples.begin() + c.from, c.samples.begin() + c.to)) << c.name;
        EXPECT_NEAR(t.pad, c.pad, 1e-9) << c.name;
    }
    // The segment's audible duration: 0.6 s at 44100 Hz less the pad of 0.25 s.
    auto t = VoiceBridge::trimSilence(loud(1000, 300, 600), 1000, 0.05, 0.25);
    auto out = VoiceBridge::resample(t.samples, 1000, 44100);
    const double seconds = double(out.size()) / 44100;
    EXPECT_NEAR(seconds, 0.6, 1e-9);
    EXPECT_NEAR(std::max(seconds - t.pad, seconds * 0.5), 0.35, 1e-9);
}

TEST(Resample, Table) {
    EXPECT_EQ(VoiceBridge::resample({0.0f, 1.0f}, 22050, 44100), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(VoiceBridge::resample({0.0f, 1.0f, 0.5f}, 44100, 44100), (std::vector<float>{0.0f, 1.0f, 0.5f}));
    EXPECT_EQ(VoiceBridge::resample({0.25f}, 22050, 44100), (std::vector<float>{0.25f}));
    EXPECT_EQ(VoiceBridge::resample({0.0f, 1.0f}, 0, 44100), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_TRUE(VoiceBridge::resample({0.0f, 1.0f}, 44100, 11025).empty());  // 0.5 of a sample
    const auto down = VoiceBridge::resample(std::vector<float>(4410, 0.5f), 44100, 22050);
    EXPECT_EQ(down.size(), 2205u);
}

TEST(Speed, LimitedToHalfAndDouble) {
    EXPECT_FLOAT_EQ(VoiceBridge::limitedSpeed(5), 2.0f);
    EXPECT_FLOAT_EQ(VoiceBridge::limitedSpeed(0.1f), 0.5f);
    EXPECT_FLOAT_EQ(VoiceBridge::limitedSpeed(1.25f), 1.25f);
    EXPECT_FLOAT_EQ(VoiceBridge::limitedSpeed(std::numeric_limits<float>::quiet_NaN()), 2.0f);
}

}  // namespace
}  // namespace wenmar::voice
