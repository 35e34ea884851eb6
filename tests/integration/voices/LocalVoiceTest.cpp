// LocalVoice with the real sherpa-onnx and the tiny generated voices (TinyVoices).
#include "TinyVoices.h"

#include "base/Files.h"
#include "fakes/FakePlatform.h"

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace wenmar::voice {
namespace {

using namespace tiny;
using fakes::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds voice folders from tiny models and checks which voice LocalVoice makes of them, if any,
// and how it speaks. A test writes a folder with matchaFolder or supertonicFolder, completes or
// damages it, and only then calls init with a setup for the directory above it. What reaches the
// model is judged from the sound: the number of samples tells the tokens, the language code and
// the speed, and the level tells the speaker. With a trial program in the setup the voice is first
// tried in a process of its own; some tests clear that field to load directly.
class LocalVoiceTest : public ::testing::Test {
protected:
    fs::path resources() const { return dir.path() / "share"; }
    fs::path folder(const std::string& name) const { return resources() / name; }
    // Null when the folder gives no usable voice, which is what the negative tests look for.
    std::shared_ptr<LocalVoice> load(const std::string& name) const {
        return LocalVoice::init(name, setupIn(resources()));
    }
    // Samples of a Matcha voice, 256 per mel frame: the count tells the tokens.
    size_t count(const LocalVoice& v, const std::string& text, float speed = 1.0f,
                 const std::string& lang = "zh-CN") const {
        // The emotion is left empty. Equal counts are read as equal tokens, so tests that rely on
        // this also check that the texts in question differ in length.
        return v.synthesize(text, "", speed, lang).size();
    }

    // GoogleTest makes a new fixture for each test, so folders of the same name in different tests
    // do not meet.
    TempDir dir;
};

TEST_F(LocalVoiceTest, DescriptionThatIsNoObjectOrHasOtherTypesGivesMatchaDefaults) {
    const char* descriptions[] = {
        kNoDescription, "", "not json", "[1, 2]", "\"voice\"", "42",
        R"({"type": 5, "name": 5, "language": ["en"], "emotions": "calm", "sid": "3", "speed": "fast",
            "files": [1]})",
        R"({"emotions": ["calm", 3]})",
    };
    for (const char* d : descriptions) {
        SCOPED_TRACE(d);
        // A directory for each description, so nothing of the one before is left in the folder.
        TempDir own;
        matchaFolder(own / "voice", d);
        auto v = LocalVoice::init("voice", setupIn(own.path()));
        ASSERT_TRUE(v);
        EXPECT_FALSE(v->supertonic());
        EXPECT_EQ(v->name(), "专属声音");
        EXPECT_THAT(v->languages(), IsEmpty());
        // The list is taken whole or not at all: the 3 in ["calm", 3] drops "calm" as well.
        EXPECT_THAT(v->emotions(), IsEmpty());
        // The string "3" is not converted to a number; the default 0 stands.
        EXPECT_EQ(v->fixedSid(), 0);
        EXPECT_EQ(v->defaultSpeed(), 1.0f);
        EXPECT_EQ(v->sampleRate(), 16000.0);
        EXPECT_EQ(v->speakers(), 2);
    }
}

TEST_F(LocalVoiceTest, DescriptionValuesAreRead) {
    matchaFolder(folder("voice"),
                 R"({"name": "Ada", "language": "en", "emotions": ["calm", "happy"], "sid": 3.9, "speed": 1.5,
                     "languages": ["fr"], "extra": true})");
    auto v = load("voice");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->name(), "Ada");
    // For a Matcha voice the single "language" counts, and the "languages" list beside it is
    // ignored.
    EXPECT_THAT(v->languages(), ElementsAre("en"));
    EXPECT_THAT(v->emotions(), ElementsAre("calm", "happy"));
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(v->fixedSid(), 3);
    EXPECT_EQ(v->defaultSpeed(), 1.5f);

    matchaFolder(folder("voice-en"), R"({"sid": -2.7})");
    auto negative = load("voice-en");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->fixedSid(), -2);  // toward zero
}

TEST_F(LocalVoiceTest, SupertonicVoiceAndItsDefaults) {
    supertonicFolder(folder("voice-intl"), R"({"type": "supertonic", "emotions": ["calm"], "language": "fr"})");
    auto v = load("voice-intl");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->supertonic());
    EXPECT_EQ(v->name(), "外语声音");
    // Here it is the other way round: a Supertonic voice reads "languages" and ignores "language",
    // so "fr" has no effect and the default pair stays.
    EXPECT_THAT(v->languages(), ElementsAre("en", "ja"));
    // The emotions in the description are dropped for this type.
    EXPECT_THAT(v->emotions(), IsEmpty());
    EXPECT_EQ(v->sampleRate(), 8000.0);
    EXPECT_EQ(v->speakers(), 2);

    supertonicFolder(folder("voice-en"), R"({"type": "supertonic", "name": "Intl", "languages": ["fr", "de"]})");
    auto named = load("voice-en");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name(), "Intl");
    EXPECT_THAT(named->languages(), ElementsAre("fr", "de"));

    // Only the exact type makes a Supertonic voice; this folder has no Matcha model.
    supertonicFolder(folder("voice"), R"({"type": "Supertonic"})");
    // With the capital letter it is taken for a Matcha voice, which needs a model.onnx.
    EXPECT_FALSE(load("voice"));
}

TEST_F(LocalVoiceTest, EveryModelFileIsRequired) {
    for (const char* f : {"duration_predictor.int8.onnx", "text_encoder.int8.onnx", "vector_estimator.int8.onnx",
                          "vocoder.int8.onnx", "tts.json", "unicode_indexer.bin", "voice.bin"}) {
        SCOPED_TRACE(f);
        TempDir own;
        // The last argument names the file to leave out; all the others are there, so a failure is
        // due to that one.
        supertonicFolder(own / "voice-intl", R"({"type": "supertonic"})", "voice.bin", f);
        EXPECT_FALSE(LocalVoice::init("voice-intl", setupIn(own.path())));
    }
    // An empty model name leaves the model out, but the folder still gets its vocoder, which the
    // next voice borrows.
    matchaFolder(folder("voice"), "{}", "");
    EXPECT_FALSE(load("voice")) << "no model.onnx";
    matchaFolder(folder("voice-en"), "{}", "model.onnx", "");
    EXPECT_TRUE(load("voice-en")) << "with the vocoder of \"voice\"";
    // Without a "voice" folder next to it there is nothing to borrow from.
    TempDir alone;
    matchaFolder(alone / "voice-en", "{}", "model.onnx", "");
    EXPECT_FALSE(LocalVoice::init("voice-en", setupIn(alone.path()))) << "no vocoder";
    // tokens.txt is left to the library, which then yields no engine.
    matchaFolder(folder("voice-intl"), "{}");
    fs::remove(folder("voice-intl") / "tokens.txt");
    EXPECT_FALSE(load("voice-intl"));
}

TEST_F(LocalVoiceTest, MatchaVoicesShareTheVocoderOfVoice) {
    matchaFolder(folder("voice"), "{}");
    matchaFolder(folder("voice-en"), R"({"language": "en"})", "model.onnx", "");
    // The path winds back to none.onnx in the voice's own folder, which does not exist.
    matchaFolder(folder("voice-intl"), R"({"files": {"vocoder": "../shared/./../voice-intl/none.onnx"}})",
                 "model.onnx", "");
    EXPECT_TRUE(load("voice-en"));
    EXPECT_TRUE(load("voice-intl")) << "a named vocoder that is missing falls back too";

    // The shared vocoder is looked for at each load, so removing it affects the next one.
    fs::remove(folder("voice") / "vocoder.onnx");
    EXPECT_FALSE(load("voice-en"));
}

TEST_F(LocalVoiceTest, VocoderNamedInTheDescriptionIsRelativeToTheFolder) {
    // From share/voice-en this leads to share/common/voc.onnx. The test makes no "voice" folder,
    // so the fallback cannot hide a wrong path.
    matchaFolder(folder("voice-en"), R"({"files": {"vocoder": "../common/./voc.onnx"}})", "model.onnx", "");
    fs::create_directories(resources() / "common");
    fs::copy_file(tinyVoices() / "matcha" / "vocoder.onnx", resources() / "common" / "voc.onnx");
    EXPECT_TRUE(load("voice-en"));
}

TEST_F(LocalVoiceTest, RuleFstsApplyInTheirOrder) {
    // phone turns y into z, date z into q, number q into "hello".
    matchaFolder(folder("voice"), "{}");
    auto plain = load("voice");
    ASSERT_TRUE(plain);
    struct Case {
        // The rule files put in the folder. With all three, y becomes z, then q, then "hello".
        // Without the date rule it stops at z, because the number rule acts on q only.
        std::vector<std::string> fsts;
        const char* text;
        // What the plain voice has to be given to produce the same number of samples.
        const char* becomes;
    } cases[] = {
        {{"phone.fst", "date.fst", "number.fst"}, "y", "hello"},
        {{"date.fst", "number.fst"}, "z", "hello"},  // date before number
        {{"phone.fst", "number.fst"}, "y", "z"},
        {{"phone.fst", "date.fst"}, "y", "q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fsts.size());
        TempDir own;
        matchaFolder(own / "voice", "{}", "model.onnx", "vocoder.onnx", c.fsts);
        auto v = LocalVoice::init("voice", setupIn(own.path()));
        ASSERT_TRUE(v);
        EXPECT_EQ(count(*v, c.text), count(*plain, c.becomes)) << c.text << " -> " << c.becomes;
    }
    // If these two were equally long, the comparisons above could not tell "hello" from q.
    EXPECT_NE(count(*plain, "hello"), count(*plain, "q"));
}

TEST_F(LocalVoiceTest, MatchaEmotionChoosesTheSpeaker) {
    matchaFolder(folder("voice"), R"({"emotions": ["calm", "happy"]})");
    // The same emotions on a model with a single speaker. "happy" has index 1, which gives 0.1 * 2
    // = 0.2 with two speakers but lies out of range here.
    matchaFolder(folder("voice-en"), R"({"emotions": ["calm", "happy"]})", "model-one-speaker.onnx");
    auto two = load("voice");
    auto one = load("voice-en");
    ASSERT_TRUE(two && one);
    ASSERT_EQ(one->speakers(), 1);
    // Speaker n speaks at 0.1 * (n + 1).
    EXPECT_NEAR(level(two->synthesize("hello", "happy", 1, "zh-CN")), 0.2f, 1e-3);
    // "calm" has index 0. The match is case-sensitive, and an unknown or empty emotion also falls
    // to the first speaker.
    for (const char* e : {"calm", "Happy", "sad", ""})
        EXPECT_NEAR(level(two->synthesize("hello", e, 1, "zh-CN")), 0.1f, 1e-3) << e;
    // Index 1 does not exist in this model, so the first speaker is used.
    EXPECT_NEAR(level(one->synthesize("hello", "happy", 1, "zh-CN")), 0.1f, 1e-3);
}

TEST_F(LocalVoiceTest, EnglishMatchaVoiceSpeaksNumbersAsWords) {
    matchaFolder(folder("voice-en"), R"({"language": "en"})");
    matchaFolder(folder("voice"), R"({"language": "zh"})");
    matchaFolder(folder("voice-intl"), "{}");
    auto en = load("voice-en");
    auto zh = load("voice");
    auto none = load("voice-intl");
    ASSERT_TRUE(en && zh && none);
    size_t words = count(*en, "seven oh five");
    // count passes zh-CN as the language for all three voices, so the reading as English words
    // follows from the description and not from the request.
    EXPECT_EQ(count(*en, "7:05"), words);
    EXPECT_NE(count(*zh, "7:05"), words);
    // A voice that names no language treats the time as the Chinese one does.
    EXPECT_EQ(count(*none, "7:05"), count(*zh, "7:05"));
}

TEST_F(LocalVoiceTest, SupertonicLanguageComesFromTheTag) {
    supertonicFolder(folder("voice-intl"), R"({"type": "supertonic"})");
    supertonicFolder(folder("voice-en"), R"({"type": "supertonic", "languages": ["fr"]})");
    auto v = load("voice-intl");
    auto fr = load("voice-en");
    ASSERT_TRUE(v && fr);
    // The text reaches the model as "<lang>text</lang>": the length tells the code.
    auto samples = [](const LocalVoice& voice, const std::string& tag) {
        return voice.synthesize("Hello.", "", 1, tag).size();
    };
    size_t en = samples(*v, "en"), ja = samples(*v, "ja");
    // The equalities below prove something only if the two codes give different lengths.
    ASSERT_NE(en, ja);
    EXPECT_EQ(samples(*v, "ja-JP"), ja);
    EXPECT_EQ(samples(*v, "JA"), ja);
    // Empty parts around the hyphens are skipped, so the first part with letters counts.
    EXPECT_EQ(samples(*v, "-ja-"), ja);
    // French is not among this voice's languages, and English takes its place.
    EXPECT_EQ(samples(*v, "fr-FR"), en);
    EXPECT_EQ(samples(*v, ""), en);
    EXPECT_EQ(samples(*v, "--"), en);
    EXPECT_NE(samples(*fr, "fr-FR"), en);
    // English is the fallback even for a voice that lists French alone.
    EXPECT_EQ(samples(*fr, "ja"), en);
}

TEST_F(LocalVoiceTest, SupertonicSpeakerIsTheFixedSidWithinTheSpeakers) {
    struct Case {
        const char* json;
        const char* style;
        // With sid 3 the larger style file gives 0.05 * 4 = 0.20. The file with two speakers
        // limits it to speaker 1, so 0.05 * 2 = 0.10.
        float level;  // speaker n speaks at 0.05 * (n + 1)
    } cases[] = {
        {R"({"type": "supertonic", "sid": 3})", "voice-10.bin", 0.20f},
        {R"({"type": "supertonic", "sid": 3})", "voice.bin", 0.10f},  // 2 speakers: speaker 1
        {R"({"type": "supertonic", "sid": 1.9})", "voice.bin", 0.10f},
        {R"({"type": "supertonic"})", "voice-10.bin", 0.05f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json) + " " + c.style);
        TempDir own;
        supertonicFolder(own / "voice-intl", c.json, c.style);
        auto v = LocalVoice::init("voice-intl", setupIn(own.path()));
        ASSERT_TRUE(v);
        // An emotion is passed along to show that it does not change the speaker of a Supertonic
        // voice.
        EXPECT_NEAR(level(v->synthesize("Hello.", "happy", 1, "en")), c.level, 1e-3);
    }
}

TEST_F(LocalVoiceTest, SpeedTimesTheVoicesSpeedForSupertonicOnly) {
    supertonicFolder(folder("voice-intl"), R"({"type": "supertonic", "speed": 1.5})");
    supertonicFolder(folder("voice-en"), R"({"type": "supertonic"})");
    auto fast = load("voice-intl");
    auto plain = load("voice-en");
    ASSERT_TRUE(fast && plain);
    // The two speeds multiply: 1.5 * 2 is the same as 3 for the voice without a speed of its own.
    EXPECT_EQ(fast->synthesize("Hello.", "", 2, "en").size(), plain->synthesize("Hello.", "", 3, "en").size());
    // Shows that speed changes the length at all, without which the equality above would say
    // nothing.
    EXPECT_NE(plain->synthesize("Hello.", "", 2, "en").size(), plain->synthesize("Hello.", "", 3, "en").size());

    // A Matcha voice takes the requested speed as it is.
    matchaFolder(folder("voice"), R"({"speed": 2})");
    matchaFolder(folder("voice-zh"), "{}");
    auto matcha = load("voice");
    auto matchaPlain = load("voice-zh");
    ASSERT_TRUE(matcha && matchaPlain);
    // Both are asked for speed 1; the 2 in the description does not shorten the sound.
    EXPECT_EQ(count(*matcha, "hello"), count(*matchaPlain, "hello"));
    EXPECT_LT(count(*matcha, "hello", 2.0f), count(*matcha, "hello"));
}

TEST_F(LocalVoiceTest, TheVoicesSpeedStaysWithinAQuarterAndFour) {
    struct Case { const char* speed; float taken; };
    // Values outside 0.25 to 4 move to the nearer limit, so 0 and -3 give 0.25 and 100 gives 4.
    // 1e400 is too large for a double and gives the default 1, not the upper limit.
    const Case cases[] = {{"1e-6", 0.25f}, {"0", 0.25f}, {"-3", 0.25f}, {"0.25", 0.25f}, {"1.5", 1.5f},
                          {"4", 4.0f},     {"100", 4.0f}, {"1e400", 1.0f}, {"-1e400", 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        TempDir own;
        matchaFolder(own / "voice", std::string(R"({"speed": )") + c.speed + "}");
        auto v = LocalVoice::init("voice", setupIn(own.path()));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->defaultSpeed(), c.taken);
    }
    // A Supertonic voice asking for almost no speed speaks as at a quarter.
    supertonicFolder(folder("voice-intl"), R"({"type": "supertonic", "speed": 1e-6})");
    supertonicFolder(folder("voice-en"), R"({"type": "supertonic"})");
    auto slow = load("voice-intl");
    auto plain = load("voice-en");
    ASSERT_TRUE(slow && plain);
    // The tiny speed is raised to 0.25, and 0.25 * 2 = 0.5 is what the plain voice is asked for.
    EXPECT_EQ(slow->synthesize("Hello.", "", 2, "en").size(), plain->synthesize("Hello.", "", 0.5, "en").size());
}

// One broken voice folder never ends the app: the voice is simply absent.
TEST_F(LocalVoiceTest, BrokenModelsLeaveNoVoiceAndTheProcessAlive) {
    struct Case {
        const char* what;
        // Writes the damaged folder at the given path. The cases marked as exiting or crashing
        // would take the test program with them if they were loaded in this process.
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"corrupt model (the library throws)", [](auto& d) { matchaFolder(d, "{}", "model-corrupt.onnx"); }},
        {"model without metadata (the library exits)", [](auto& d) { matchaFolder(d, "{}", "model-nometa.onnx"); }},
        {"vocoder without metadata (the first synthesis crashes)",
         [](auto& d) { matchaFolder(d, "{}", "model.onnx", "vocoder-nometa.onnx"); }},
        {"sample rate 0", [](auto& d) { matchaFolder(d, "{}", "model-rate0.onnx"); }},
        {"broken rule FST",
         [](auto& d) {
             matchaFolder(d, "{}");
             // The folder is complete before this, so the rule file is the only thing wrong with
             // it.
             base::atomicWrite(d / "number.fst", "not an fst");
         }},
        {"Supertonic voice style of the wrong size (the library exits)",
         [](auto& d) { supertonicFolder(d, R"({"type": "supertonic"})", "voice-bad.bin"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own;
        c.make(own / "voice");
        EXPECT_FALSE(LocalVoice::init("voice", setupIn(own.path())));
    }
    // Nothing of the trials is left behind, and a sound voice still loads and speaks.
    errno = 0;
    // With WNOHANG the call gives 0 for a child still running and a process id for one that ended
    // without being waited for. Only -1 with ECHILD means that no child is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    matchaFolder(folder("voice"), "{}");
    auto v = load("voice");
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->synthesize("hello", "", 1, "zh-CN").empty());
}

// The library splits its lexicon and rule-FST fields at commas: voices load from a data
// folder whose path holds one as from any other, and their rule FSTs still apply.
TEST_F(LocalVoiceTest, VoicesLoadFromAnyPath) {
    matchaFolder(folder("voice"), "{}");
    // The voice to compare with lies on a path without commas and has no rule files.
    auto plain = load("voice");
    ASSERT_TRUE(plain);
    for (const char* place : {"a,b", "with space", "声音,数据", ",lead,"}) {
        SCOPED_TRACE(place);
        const fs::path data = dir.path() / place;
        matchaFolder(data / "voice", "{}", "model.onnx", "vocoder.onnx", {"phone.fst", "date.fst", "number.fst"});
        // This voice has no vocoder and borrows the one of "voice", so the fallback is tried on
        // the odd path too.
        matchaFolder(data / "voice-en", R"({"language": "en"})", "model.onnx", "");
        for (bool trial : {true, false}) {
            auto setup = setupIn(data);
            // An empty program name turns the trial off, and the voice is loaded in this process
            // straight away.
            if (!trial) setup.trialProgram.clear();
            auto zh = LocalVoice::init("voice", setup);
            auto en = LocalVoice::init("voice-en", setup);
            ASSERT_TRUE(zh) << "trial " << trial;
            ASSERT_TRUE(en) << "trial " << trial;
            // y becomes "hello" only if all three rule files were found and applied.
            EXPECT_EQ(count(*zh, "y"), count(*plain, "hello"));
            EXPECT_FALSE(en->synthesize("hello", "", 1, "en").empty());
        }
    }
}

// A voice that loads but gives no sound for a plain sentence is left out, with one line
// on standard error that says why; so is any other voice that cannot be loaded.
TEST_F(LocalVoiceTest, VoicesThatCannotSpeakAreLeftOutAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        // Words that the message has to contain for this case.
        const char* why;
    } cases[] = {
        {"empty tokens",
         [](auto& d) {
             matchaFolder(d, "{}");
             base::atomicWrite(d / "tokens.txt", "");
         },
         "no sound"},
        {"no model", [](auto& d) { matchaFolder(d, "{}", ""); }, "no model.onnx"},
        {"corrupt model", [](auto& d) { matchaFolder(d, "{}", "model-corrupt.onnx"); }, "model"},
    };
    for (const auto& c : cases) {
        for (bool trial : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (trial ? ", with the trial" : ", without the trial"));
            TempDir own;
            c.make(own / "voice");
            auto setup = setupIn(own.path());
            if (!trial) setup.trialProgram.clear();
            ::testing::internal::CaptureStderr();
            // Only what is written during this call is captured, so the count below belongs to a
            // single load.
            auto v = LocalVoice::init("voice", setup);
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_FALSE(v);
            size_t lines = 0;
            // Counts the phrase and not the line breaks, so other output of the library does not
            // disturb it. A voice reported both by the trial and by the loader would give 2.
            for (size_t at = said.find("is left out"); at != std::string::npos; at = said.find("is left out", at + 1)) ++lines;
            EXPECT_EQ(lines, 1u) << said;
            EXPECT_NE(said.find(c.why), std::string::npos) << said;
            // The message also has to name the folder, so that one can tell which voice is meant.
            EXPECT_NE(said.find((own / "voice").string()), std::string::npos) << said;
        }
    }
    // A folder that is not there is no fault.
    TempDir none;
    ::testing::internal::CaptureStderr();
    // A voice that is not installed gives null like a broken one, but without a message.
    EXPECT_FALSE(LocalVoice::init("voice", setupIn(none.path())));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LocalVoiceTest, WithoutTheTrialAThrowingModelIsStillCaught) {
    // The corrupt model makes the library throw, which can be caught in this process. The models
    // that make it exit can only be tried with the trial program.
    matchaFolder(folder("voice"), "{}", "model-corrupt.onnx");
    auto setup = setupIn(resources());
    setup.trialProgram.clear();
    EXPECT_FALSE(LocalVoice::init("voice", setup));
}

TEST_F(LocalVoiceTest, ATrialThatOverrunsItsTimeLeavesNoVoice) {
    matchaFolder(folder("voice"), "{}");
    auto setup = setupIn(resources());
    // One microsecond is less than a process needs to start, so the time runs out although the
    // voice itself is sound.
    setup.trialTimeout = 1e-6;
    EXPECT_FALSE(LocalVoice::init("voice", setup));
    errno = 0;
    // A trial still running would give 0 here, and one that was ended but not waited for would
    // give its process id.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the trial was ended and reaped";
}

TEST_F(LocalVoiceTest, StandardSetupFindsTheTrialProgramBesideTheApp) {
    fakes::FakePlatform fake;
    fake.platform.resources = dir.path();
    auto s = LocalVoice::Setup::standard(fake.platform);
    // A resource folder set on the platform is taken unchanged.
    EXPECT_EQ(s.resources, dir.path());
    EXPECT_EQ(s.userVoices.filename(), "voices");
    EXPECT_EQ(s.userVoices.parent_path().filename(), "Wenmar");
    // Test programs are not beside the app, so only an installed layout would have one.
    if (!s.trialProgram.empty()) {
        EXPECT_EQ(s.trialProgram.filename(), "wenmar-voice-trial");
    }

    // Without a resource folder the setup works out a path of its own, ending in share/wenmar.
    fake.platform.resources.clear();
    auto derived = LocalVoice::Setup::standard(fake.platform);
    EXPECT_EQ(derived.resources.filename(), "wenmar");
    EXPECT_EQ(derived.resources.parent_path().filename(), "share");
}

}  // namespace
}  // namespace wenmar::voice
