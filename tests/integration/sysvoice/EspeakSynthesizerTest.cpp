// The espeak-ng synthesizer on a private PulseAudio server: word ranges in UTF-16 units,
// sound on a null sink's monitor, rendering to buffers, stopping, a stream that cannot open.
#include "SysvoiceAudio.h"

#include "platform/speech/linux/EspeakSynthesizer.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace wenmar::sysvoicetest {
namespace {

using platform::linux_::EspeakSynthesizer;

// Speaks and renders short texts with EspeakSynthesizer and checks both what it reports and what
// is heard. The fixture builds a synthesizer for a named sink and makes one Recorder its delegate.
// Most tests then pump the loop until the log holds a finish or a cancel, and compare the entries
// with the utterance and with the level on the sink's monitor. The loop has to be pumped for the
// reports to arrive. The environment is registered during static initialisation, ahead of
// RUN_ALL_TESTS, and GoogleTest owns and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Logs the delegate calls in the order they arrive. An entry keeps the bare address of its
// utterance, which the tests use for identity only.
struct Recorder final : platform::SpeechSynthesizerDelegate {
    void didStart(const platform::SpeechUtterance& u) override { log.push_back({"start", &u, {}}); }
    void willSpeakRange(const platform::SpeechUtterance& u, platform::TextRange r) override {
        log.push_back({"range", &u, r});
    }
    void didFinish(const platform::SpeechUtterance& u) override { log.push_back({"finish", &u, {}}); }
    void didCancel(const platform::SpeechUtterance& u) override { log.push_back({"cancel", &u, {}}); }
    struct Entry {
        std::string what;
        const platform::SpeechUtterance* utterance;
        platform::TextRange range;
    };
    std::vector<Entry> log;
    // Searches the whole log, so a test that speaks again has to clear the log first or an old
    // finish ends the wait at once.
    bool has(const std::string& what) const {
        for (const auto& e : log)
            if (e.what == what) return true;
        return false;
    }
    // Folds neighbouring entries of one kind: start, range, range, finish gives start, range,
    // finish. The number of words drops out, but a range after the finish would still show.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (out.empty() || out.back() != e.what) out.push_back(e.what);
        return out;
    }
};

// Takes the first voice in list order that matches both values exactly; several voices may share a
// tag.
std::optional<platform::SpeechVoice> voiceFor(const EspeakSynthesizer& s, const std::string& lang,
                                              platform::VoiceGender gender) {
    for (const auto& v : s.voices())
        if (v.language == lang && v.gender == gender) return v;
    return std::nullopt;
}

class EspeakTest : public SysvoiceAudioTest {
protected:
    std::unique_ptr<EspeakSynthesizer> make(const std::string& sink) {
        // The sink name is captured by value, so the factory stays valid when it is called after
        // make has returned.
        auto s = std::make_unique<EspeakSynthesizer>(loop, [sink] {
            platform::linux_::PulseOptions o;
            o.sink = sink;
            return std::make_unique<platform::linux_::PulseAudioDevice>(o);
        });
        // The recorder is a fixture member and the synthesizers are locals of the test bodies, so
        // it outlives them.
        s->setDelegate(&rec);
        return s;
    }
    std::shared_ptr<platform::SpeechUtterance> utterance(const EspeakSynthesizer& s, const std::string& text) {
        auto u = std::make_shared<platform::SpeechUtterance>();
        u->text = text;
        u->voice = voiceFor(s, "en-US", platform::VoiceGender::Female);
        u->rate = s.defaultRate();
        return u;
    }
    Recorder rec;
};

TEST_F(EspeakTest, VoicesAndLanguageTags) {
    auto s = make(pulse().speaker);
    const auto voices = s->voices();
    ASSERT_GT(voices.size(), 100u);
    // Two of the tags below map to zh-CN and voiceFor takes the first match, so the exact name and
    // identifier also pin which voice wins.
    const auto zh = voiceFor(*s, "zh-CN", platform::VoiceGender::Female);
    ASSERT_TRUE(zh);
    EXPECT_EQ(zh->name, "Chinese (Mandarin, latin as English) female");
    EXPECT_EQ(zh->identifier, "sit/cmn+f3");
    EXPECT_TRUE(voiceFor(*s, "en-US", platform::VoiceGender::Female));
    EXPECT_TRUE(voiceFor(*s, "ja", platform::VoiceGender::Female));
    EXPECT_EQ(s->minimumRate(), 80);
    EXPECT_EQ(s->defaultRate(), 175);
    EXPECT_EQ(s->maximumRate(), 450);
    // Regions become upper case and scripts title case, while a private part such as x-rp stays as
    // it is. Some tags are replaced outright: cmn-latn-pinyin loses its script and variant and
    // becomes zh-CN.
    const std::pair<const char*, const char*> tags[] = {
        {"en-us", "en-US"}, {"en-gb-x-rp", "en-GB-x-rp"}, {"cmn", "zh-CN"}, {"cmn-latn-pinyin", "zh-CN"},
        {"yue", "zh-HK"}, {"vi-vn-x-central", "vi-VN-x-central"}, {"sr-latn", "sr-Latn"}, {"fr", "fr"},
    };
    for (auto [in, out] : tags) EXPECT_EQ(EspeakSynthesizer::languageTag(in), out) << in;
}

TEST_F(EspeakTest, SpeaksDirectlyWithWordRangesInUtf16AndSound) {
    // An emoji takes two UTF-16 units but one code point: later words shift by one.
    // espeak-ng reads it out as words of its own: their ranges all start at the emoji,
    // none at the white space after it; every other range starts a word of the text.
    struct Case {
        std::string text;
        // UTF-16 offset of the emoji. In the first text it fills 13 and 14 and a space follows at
        // 15, so "how" starts at 16; counted in code points it would be 15.
        int emoji;
        // Offsets of the ordinary words. In the last text the thumb and its skin tone take two
        // units each, 2 to 5, and two spaces follow, so b is at 8.
        std::vector<int> starts;
    } cases[] = {
        {"Hello there, \U0001F600 how are you?", 13, {0, 6, 16, 20, 24}},
        {"\U0001F600 Hello there", 0, {3, 9}},
        {"a \U0001F44D\U0001F3FD  b", 2, {0, 8}},
    };
    auto s = make(pulse().speaker);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rec.log.clear();
        auto u = utterance(*s, c.text);
        ASSERT_TRUE(u->voice);
        // Opened before speaking so that the beginning is not missed, and anew for each text so
        // that the peak belongs to this text alone.
        Monitor monitor(pulse().speaker + ".monitor");
        ASSERT_TRUE(monitor.ok());
        s->speak(u);
        ASSERT_TRUE(pumpUntil([&] { return rec.has("finish") || rec.has("cancel"); }, 30));
        EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"start", "range", "finish"}));
        // ICU indexes this string in UTF-16 units, the same units as the ranges, so a location can
        // be used without conversion.
        const icu::UnicodeString t = icu::UnicodeString::fromUTF8(c.text);
        std::vector<int> starts;
        int atEmoji = 0;
        for (const auto& e : rec.log) {
            if (e.what != "range") continue;
            EXPECT_EQ(e.utterance, u.get());
            EXPECT_GT(e.range.length, 0);
            const int at = e.range.location;
            ASSERT_LT(at, t.length());
            // char32At returns the whole emoji even for the second half of its pair. Such an
            // offset differs from c.emoji and fails the letter check further down.
            EXPECT_FALSE(u_isUWhiteSpace(t.char32At(at))) << at;
            if (at == c.emoji) {
                ++atEmoji;
                continue;
            }
            starts.push_back(at);
            EXPECT_TRUE(u_isalpha(t.char32At(at))) << at;
            // A letter just before the offset would mean that the range begins inside a word.
            if (at > 0) {
                EXPECT_FALSE(u_isalpha(t.char32At(at - 1))) << at;
            }
        }
        // How many words the emoji is read as is left open; only their place is checked.
        EXPECT_GE(atEmoji, 1);
        EXPECT_EQ(starts, c.starts);
        EXPECT_GT(monitor.peak(), 0.05f);
    }
}

// "start" and the first word reach the page as their sound is heard on the sink's monitor,
// also on a stream that has just opened and has no timing data from its server yet.
TEST_F(EspeakTest, StartAndFirstWordComeWithTheirSound) {
    // A stream of silence keeps the null sink awake: one that slept takes a new stream late.
    struct Silence final : platform::AudioDeviceClient {
        void renderOutput(float* out, uint32_t frames, const platform::OutputTiming&) override {
            // Two interleaved channels, hence two floats per frame.
            std::fill(out, out + size_t(frames) * 2, 0.0f);
        }
        void deliverInput(const float*, uint32_t, double) override {}
        void deviceFailed(const platform::AudioError&) override {}
    } silence;
    platform::linux_::PulseOptions awake;
    awake.sink = pulse().speaker;
    // Declared after its client, so a failed assertion that leaves the test early destroys the
    // device before the object it calls.
    platform::linux_::PulseAudioDevice keep(awake);
    ASSERT_FALSE(keep.startOutput(silence));
    pumpFor(1.5);
    std::vector<double> starts, words;
    // Each round makes a new synthesizer and so measures a newly opened stream. Of the four sorted
    // values the third is used, which lets one late outlier pass.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        rec.log.clear();
        auto s = make(pulse().speaker);
        Monitor monitor(pulse().speaker + ".monitor");
        ASSERT_TRUE(monitor.ok());
        pumpFor(0.3);
        double started = 0, worded = 0;
        struct Clocked final : platform::SpeechSynthesizerDelegate {
            double* started;
            double* worded;
            void didStart(const platform::SpeechUtterance&) override { *started = loopNow(); }
            void willSpeakRange(const platform::SpeechUtterance&, platform::TextRange) override {
                // Zero means no word yet, so later words leave the first time alone.
                if (*worded == 0) *worded = loopNow();
            }
            void didFinish(const platform::SpeechUtterance&) override { done = true; }
            void didCancel(const platform::SpeechUtterance&) override { done = true; }
            // GLib's monotonic clock counts microseconds; the result is in seconds, to be set
            // against the monitor's times.
            static double loopNow() { return double(g_get_monotonic_time()) / 1e6; }
            bool done = false;
        } clocked;
        clocked.started = &started;
        clocked.worded = &worded;
        s->setDelegate(&clocked);
        s->speak(utterance(*s, "Hello there."));
        ASSERT_TRUE(pumpUntil([&] { return clocked.done; }, 30));
        // The local delegate is destroyed before the synthesizer, so it is detached first.
        s->setDelegate(nullptr);
        ASSERT_GT(monitor.firstLoud(), 0) << "nothing was heard";
        // Positive when the report came after the sound. A start at 12.080 s with sound at 12.050
        // s gives +30 ms, within the limit of 35; being early counts just as much, through fabs.
        starts.push_back(started - monitor.firstLoud());
        words.push_back(worded - monitor.firstLoud());
    }
    std::sort(starts.begin(), starts.end());
    std::sort(words.begin(), words.end());
    // Medians; the margin is for a loaded machine: the fault was 70 to 85 ms late.
    EXPECT_LT(std::fabs(starts[starts.size() / 2]), 0.035) << "start " << starts[starts.size() / 2];
    EXPECT_LT(std::fabs(words[words.size() / 2]), 0.035) << "word " << words[words.size() / 2];
    for (double d : starts) std::fprintf(stderr, "start - heard: %+.1f ms\n", d * 1000);
    keep.stop();
}

TEST_F(EspeakTest, RendersToInt16BuffersEndingWithAnEmptyOne) {
    auto s = make(pulse().speaker);
    std::mutex mu;
    std::vector<std::shared_ptr<platform::PcmBuffer>> buffers;
    s->write(utterance(*s, "Rendered, not played."), [&](std::shared_ptr<platform::PcmBuffer> b) {
        // The same mutex guards the list here and in the checks below, which take it only after
        // the pumping has ended.
        std::lock_guard lock(mu);
        buffers.push_back(std::move(b));
    });
    ASSERT_TRUE(pumpUntil([&] { return rec.has("finish") || rec.has("cancel"); }, 30));
    // Rendering reports no word ranges.
    EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"start", "finish"}));
    std::lock_guard lock(mu);
    ASSERT_GE(buffers.size(), 2u);
    // The buffer without frames marks the end; its format is checked like that of the others.
    EXPECT_EQ(buffers.back()->frameLength(), 0u);
    float peak = 0;
    uint32_t frames = 0;
    for (const auto& b : buffers) {
        EXPECT_EQ(b->format(), (platform::AudioFormat{double(EspeakSynthesizer::sampleRate()), 1,
                                                      platform::SampleType::Int16, true}));
        frames += b->frameLength();
        for (uint32_t i = 0; i < b->frameLength(); ++i) peak = std::max(peak, std::abs(b->sample(i, 0)));
    }
    // More than half a second of sound.
    EXPECT_GT(frames, uint32_t(EspeakSynthesizer::sampleRate() / 2));
    EXPECT_GT(peak, 0.05f);
}

TEST_F(EspeakTest, StopCancelsAtOnceAndTheQueueWithIt) {
    auto s = make(pulse().speaker);
    auto first = utterance(*s, "This is a long sentence that goes on and on so that the test can stop it midway.");
    auto second = utterance(*s, "Never heard.");
    s->speak(first);
    s->speak(second);
    // Waiting for a word makes sure the stop falls in the middle of the first sentence, with the
    // second still queued.
    ASSERT_TRUE(pumpUntil([&] { return rec.has("range"); }, 30));
    s->stopSpeaking();
    // Time for a late finish or a second cancel to show up in the log.
    pumpFor(1.0);
    std::vector<const platform::SpeechUtterance*> cancelled;
    for (const auto& e : rec.log) {
        EXPECT_NE(e.what, "finish");
        if (e.what == "cancel") cancelled.push_back(e.utterance);
    }
    // One cancel for each utterance, the spoken one first and then the queued one.
    EXPECT_EQ(cancelled, (std::vector<const platform::SpeechUtterance*>{first.get(), second.get()}));
    // A new utterance speaks after a stop.
    rec.log.clear();
    s->speak(utterance(*s, "Again."));
    ASSERT_TRUE(pumpUntil([&] { return rec.has("finish") || rec.has("cancel"); }, 30));
    EXPECT_TRUE(rec.has("finish"));
}

TEST_F(EspeakTest, AStreamThatCannotOpenCancels) {
    auto s = make("wenmar_no_such_sink");
    auto u = utterance(*s, "Nowhere to go.");
    s->speak(u);
    ASSERT_TRUE(pumpUntil([&] { return rec.has("cancel") || rec.has("finish"); }, 30));
    // No start is reported when the stream does not open: the cancel is the only kind of entry.
    ASSERT_EQ(rec.kinds(), (std::vector<std::string>{"cancel"}));
    EXPECT_EQ(rec.log.front().utterance, u.get());
}

}  // namespace
}  // namespace wenmar::sysvoicetest
