// System voices through the "tts" channel with the fake synthesizer: the voice choice,
// the utterance, direct speech with its reports, and the shared-engine path.
#include "SpeakRig.h"

namespace wenmar::voice::speaktest {
namespace {

using platform::VoiceQuality;

// Every frame of the mono buffer holds the same value, so a test can check what it hears at any
// position without lining up samples.
std::shared_ptr<platform::PcmBuffer> int16Buffer(double rate, uint32_t frames, float value = 0.25f) {
    auto b = platform::PcmBuffer::make(platform::AudioFormat{rate, 1, platform::SampleType::Int16, true}, frames);
    b->setFrameLength(frames);
    for (uint32_t i = 0; i < frames; ++i) b->setSample(i, 0, value);
    return b;
}

// No local voice, one English system voice.
SpeakRig systemRig() {
    return SpeakRig([&](auto& o) { o.system = {female("Samantha", "en-US")}; });
}

// The default text puts "Hello" at UTF-16 index 3 (two units of emoji, one space) and "world" at
// 9, which are the ranges the tests report. Draining the loop runs the work that the message
// posted.
void speakEnglish(SpeakRig& rig, const std::string& id = "r", const std::string& text = "😀 Hello world") {
    rig.say({{"cmd", "speak"}, {"id", id}, {"text", text}, {"lang", "en-US"}});
    rig.fp.loop.drain();
}

// Gives each event as "type:id" in the order sent. An event without an id keeps the colon, so
// "model" shows up as "model:".
std::vector<std::string> typesWithIds(const SpeakRig& rig) {
    std::vector<std::string> out;
    for (const auto& e : rig.events()) out.push_back(e["type"].get<std::string>() + ":" + e.value("id", std::string()));
    return out;
}

// The male premium voice stands ahead of the premium female ones in the list, so a choice that
// ignored gender would return "m" for "zh-TW".
TEST(SystemVoice, ChoiceOrder) {
    SpeakRig rig([](auto& o) {
        o.system = {
            female("zhCN", "zh-CN"),
            {"m", "male", "zh-TW", platform::VoiceGender::Male, VoiceQuality::Premium},
            female("twDefault", "zh-TW"),
            female("twEnhanced", "zh-TW", VoiceQuality::Enhanced),
            female("twPremium1", "zh-TW", VoiceQuality::Premium),
            female("twPremium2", "zh-TW", VoiceQuality::Premium),
            female("hkEnhanced", "zh-HK", VoiceQuality::Enhanced),
            female("enUS", "en-US"),
            female("enGB", "en-GB", VoiceQuality::Enhanced),
        };
    });
    // An exact tag match narrows the choice before quality counts. "en-AU" matches no tag, so both
    // English voices compete and the enhanced "enGB" beats "enUS"; "en-US" finds its own tag and
    // stays with "enUS".
    const std::pair<const char*, const char*> cases[] = {
        {"zh-TW", "twPremium1"},  // exact tag only; premium first; equal quality keeps the order
        {"zh-CN", "zhCN"},        // the exact tag wins over better voices of the same language
        {"zh-SG", "twPremium1"},  // no exact tag: every "zh" voice
        {"zh", "twPremium1"},
        {"en-US", "enUS"},
        {"en-AU", "enGB"},
        {"--en", "enGB"},  // empty pieces are left out
        {"EN-US", ""},     // the primary subtag is not lower-cased
        {"fr-FR", ""},
    };
    for (auto [tag, name] : cases) {
        const auto v = rig.bridge->femaleSystemVoice(tag);
        // An empty name in the table stands for a null result, that is, no female voice for the
        // tag.
        EXPECT_EQ(v ? v->name : "", name) << tag;
    }
}

TEST(SystemVoice, UtteranceRateAndPitchClamps) {
    SpeakRig rig;
    auto& s = rig.fp.synthesizer;
    // The clamps use the limits that the synthesizer gives, so the test sets its own before it
    // makes an utterance.
    s.rateDefault = 0.5f;
    s.rateMin = 0.1f;
    s.rateMax = 1.0f;
    const auto voice = female("Samantha", "en-US");
    struct Case {
        float rate;
        double pitch;
        float wantRate, wantPitch;
    };
    // The wanted rate is the factor times the default 0.5, held within 0.1 to 1.0: 1.5 gives 0.75,
    // 0 gives 0 and is raised to 0.1, 100 gives 50 and is cut to 1.0. Pitch is held within 0.5 to
    // 2, so 0.2 becomes 0.5 and 5 becomes 2.
    const Case cases[] = {
        {1, 1, 0.5f, 1}, {1.5f, 1.5, 0.75f, 1.5f}, {0, 0.2, 0.1f, 0.5f}, {2, 5, 1.0f, 2}, {100, 0.5, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        const auto u = rig.bridge->makeUtterance("hi", voice, c.rate, c.pitch);
        EXPECT_FLOAT_EQ(u->rate, c.wantRate) << c.rate;
        EXPECT_FLOAT_EQ(u->pitchMultiplier, c.wantPitch) << c.pitch;
        EXPECT_EQ(u->voice, voice);
        EXPECT_EQ(u->text, "hi");
    }
}

TEST(SystemVoice, DirectSpeechReportsStartWordsAndEnd) {
    SpeakRig rig = systemRig();
    rig.say({{"cmd", "speak"}, {"id", "r"}, {"text", "😀 Hello world"}, {"lang", "en-US"}, {"rate", "fast"}, {"pitch", 1.5}});
    rig.fp.loop.drain();
    auto& s = rig.fp.synthesizer;
    ASSERT_EQ(s.given.size(), 1u);
    EXPECT_FALSE(s.given[0].callback);  // spoken, not rendered
    // The rate "fast" is no number, so the utterance gets 0.5, while the numeric pitch passes
    // through.
    EXPECT_FLOAT_EQ(s.given[0].utterance->rate, 0.5f);
    EXPECT_FLOAT_EQ(s.given[0].utterance->pitchMultiplier, 1.5f);
    // "model" goes out before the synthesizer has reported anything. Its rate is 0 for a system
    // voice, where a local voice gives its sample rate.
    EXPECT_EQ(rig.events()[0], (Json{{"type", "model"}, {"model", "系统女声 Samantha"}, {"say", "en-US"}, {"page", "en-US"}, {"rate", 0}}));
    // The fake reports only when told to; the first argument is the position of the utterance in
    // "given".
    s.start(0);
    s.range(0, 3, 5);  // the emoji before the word is two UTF-16 units
    s.range(0, 9, 5);
    s.finish(0);
    rig.fp.loop.drain();
    EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "start:r", "word:r", "word:r", "end:r"}));
    EXPECT_EQ(rig.events()[2]["index"], 3);
    EXPECT_EQ(rig.events()[3]["index"], 9);
    // Reports of an utterance that has ended send nothing.
    s.start(0);
    s.finish(0);
    rig.fp.loop.drain();
    // Still the model, the start, two words and one end.
    EXPECT_EQ(rig.events().size(), 5u);
    EXPECT_FALSE(rig.hubDevice->outputOpen);
}

TEST(SystemVoice, DirectSpeechEndsWhenTheCancellationIsReported) {
    SpeakRig rig = systemRig();
    auto& s = rig.fp.synthesizer;
    speakEnglish(rig, "a");
    s.start(0);
    // With direct speech a stop only asks the synthesizer to cancel. "end" waits for its report,
    // so the page does not hear of the end too early.
    rig.say({{"cmd", "stop"}});
    rig.fp.loop.drain();
    EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "start:a"}));  // not from the stop itself
    s.reportCancels();
    rig.fp.loop.drain();
    EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "start:a", "end:a"}));

    // A new request cancels the one speaking; its end comes after the new "model".
    rig.web->scripts.clear();
    speakEnglish(rig, "b");
    // Utterances are numbered over the life of the synthesizer. Clearing the page's scripts does
    // not reset that, so "b" is 1 and "c" is 2.
    s.start(1);
    speakEnglish(rig, "c");
    s.reportCancels();
    s.start(2);
    s.finish(2);
    rig.fp.loop.drain();
    EXPECT_EQ(typesWithIds(rig),
              (std::vector<std::string>{"model:", "start:b", "model:", "end:b", "start:c", "end:c"}));
}

// A rig whose speech goes through the shared engine, because echo cancellation is on before the
// first request. The member is built before the constructor's body runs, although it is declared
// below it. The check is an EXPECT because a fatal gtest assertion cannot be used in a
// constructor.
struct HubRig {
    HubRig() {
        EXPECT_TRUE(rig.hub->ensureEchoCancel(true));
        rig.web->scripts.clear();
    }
    SpeakRig rig = systemRig();
};

TEST(SystemVoice, SharedEnginePlaysConvertedBuffersThenEnds) {
    HubRig h;
    auto& rig = h.rig;
    auto& s = rig.fp.synthesizer;
    speakEnglish(rig);
    ASSERT_EQ(s.given.size(), 1u);
    ASSERT_TRUE(s.given[0].callback);  // rendered for the shared engine
    EXPECT_TRUE(rig.bridge->viaHub());
    s.start(0);  // reports of a rendered utterance send nothing
    s.range(0, 3, 5);
    // Each buffer lasts 2205 / 22050 = 0.1 s, so 0.2 s of sound is queued. The first one brings
    // "start"; the second adds no event.
    s.buffer(0, int16Buffer(22050, 2205));
    s.buffer(0, int16Buffer(22050, 2205));
    rig.fp.loop.drain();
    EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "start:r"}));
    ASSERT_TRUE(rig.bridge->hubSysFormat());
    // The 16-bit samples are converted, so the player is connected with the standard float format
    // at the buffer's own rate.
    EXPECT_EQ(*rig.bridge->hubSysFormat(), platform::AudioFormat::standard(22050, 1));
    s.closing(0);
    rig.fp.loop.drain();
    EXPECT_EQ(rig.count("end"), 0u);  // the buffers still play
    const auto heard = rig.hubDevice->pullFor(uint32_t(0.3 * rig.hubDevice->output.sampleRate));
    rig.fp.loop.drain();
    // The device gives two values a frame, so this is frame 4800: at 48000 Hz that is 0.1 s in,
    // where the first buffer meets the second. A gap between them would show here.
    EXPECT_NEAR(heard[2 * 4800], 0.25f, 0.01f);
    EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "start:r", "end:r"}));
    // The synthesizer's own finish comes after "end" has gone out and must not send a second one,
    // not even after a delay.
    s.finish(0);
    rig.fp.loop.advance(0.5);
    EXPECT_EQ(rig.count("end"), 1u);
}

TEST(SystemVoice, SharedEngineEndsOnItsOwnWithoutAClosingBuffer) {
    {
        HubRig h;
        auto& rig = h.rig;
        auto& s = rig.fp.synthesizer;
        speakEnglish(rig);
        s.buffer(0, int16Buffer(22050, 2205));
        rig.fp.loop.drain();
        s.finish(0);
        // Without a closing buffer, a finish followed by a quiet spell stands in for it. The two
        // steps add up to 0.31 s of virtual time, by which the case below has ended.
        rig.fp.loop.advance(0.29);
        EXPECT_EQ(rig.count("end"), 0u);
        rig.fp.loop.advance(0.02);
        EXPECT_EQ(rig.count("end"), 0u);  // taken as queued, but the buffer still plays
        rig.play(rig.hubDevice, 0.2);
        EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "start:r", "end:r"}));
    }
    {
        HubRig h;
        auto& rig = h.rig;
        speakEnglish(rig);
        // No buffer came at all, so nothing was heard: the request ends without a "start".
        rig.fp.synthesizer.finish(0);
        rig.fp.loop.advance(0.31);
        EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "end:r"}));
    }
}

TEST(SystemVoice, SharedEngineThatCannotStartEndsAtOnce) {
    HubRig h;
    auto& rig = h.rig;
    // Set before the request, so that the engine fails when the speech tries to start it. The
    // synthesizer is then never asked to render.
    rig.hubDevice->outputError = platform::AudioError{"wenmar.audio", 1, "no sink"};
    speakEnglish(rig);
    EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "end:r"}));
    EXPECT_TRUE(rig.fp.synthesizer.given.empty());
}

TEST(SystemVoice, StopOnTheSharedEngineEndsAtOnceAndDropsWhatComesLate) {
    HubRig h;
    auto& rig = h.rig;
    auto& s = rig.fp.synthesizer;
    speakEnglish(rig);
    // One second of sound, so the stop arrives while it still plays.
    s.buffer(0, int16Buffer(22050, 22050));
    rig.fp.loop.drain();
    rig.say({{"cmd", "stop"}});
    rig.fp.loop.drain();
    // Unlike direct speech, the stop itself ends the request here, without waiting for the
    // synthesizer to report the cancellation.
    EXPECT_EQ(typesWithIds(rig), (std::vector<std::string>{"model:", "start:r", "end:r"}));
    s.buffer(0, int16Buffer(22050, 2205));
    s.closing(0);
    s.reportCancels();
    rig.play(rig.hubDevice, 0.5);
    // Runs past the wait for a missing closing buffer, so a timer left over from the stopped
    // request would show up as a fourth event.
    rig.fp.loop.advance(0.5);
    EXPECT_EQ(rig.events().size(), 3u);
}

TEST(SystemVoice, PlayerConnectionFollowsTheBufferFormat) {
    HubRig h;
    auto& rig = h.rig;
    auto& s = rig.fp.synthesizer;
    // The same rate twice and then another one covers both a connection that still fits and one
    // that has to change between utterances.
    const double rates[] = {22050, 22050, 16000};
    for (size_t i = 0; i < 3; ++i) {
        speakEnglish(rig, "r" + std::to_string(i));
        s.buffer(i, int16Buffer(rates[i], 1600));
        s.closing(i);
        rig.fp.loop.drain();
        ASSERT_TRUE(rig.bridge->hubSysFormat());
        EXPECT_EQ(*rig.bridge->hubSysFormat(), platform::AudioFormat::standard(rates[i], 1));
        // 1600 frames last 0.1 s at 16000 Hz and less at 22050 Hz, so 0.3 s plays each request to
        // its end before the next begins.
        rig.play(rig.hubDevice, 0.3);
        EXPECT_EQ(rig.count("end"), i + 1) << i;
    }
    // A float buffer plays as it is.
    speakEnglish(rig, "f");
    const float samples[160] = {0.5f};
    // Index 3 is the fourth utterance, after the three of the loop.
    s.buffer(3, platform::PcmBuffer::mono(24000, samples, 160));
    rig.fp.loop.drain();
    EXPECT_EQ(*rig.bridge->hubSysFormat(), platform::AudioFormat::standard(24000, 1));
}

TEST(SystemVoice, FloatBuffer) {
    const float samples[4] = {0.5f, -0.5f, 0.25f, 0};
    auto f = platform::PcmBuffer::mono(16000, samples, 4);
    // A buffer that is float already comes back as the same object, not as a copy.
    EXPECT_EQ(VoiceBridge::floatBuffer(f), f);
    auto i = int16Buffer(22050, 100, 0.5f);
    auto c = VoiceBridge::floatBuffer(i);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->format(), platform::AudioFormat::standard(22050, 1));
    EXPECT_EQ(c->frameLength(), 100u);
    // The tolerance leaves room for the rounding to 16 bits.
    EXPECT_NEAR(c->sample(50, 0), 0.5f, 1e-3);
    EXPECT_FALSE(VoiceBridge::floatBuffer(nullptr));
}

}  // namespace
}  // namespace wenmar::voice::speaktest
