// Where voice folders are found, and the parts of making a voice that need no engine.
#include "base/Files.h"
#include "fakes/FakePlatform.h"
#include "voice/LocalVoice.h"
#include "voice/sherpa/EngineConfig.h"

#include <gtest/gtest.h>

namespace wenmar::voice {
namespace {

namespace fs = std::filesystem;
using fakes::TempDir;

// Three empty folders under one temporary directory stand for the places searched. find() passes
// the setup as it is at that moment, so a test may change a path between two calls.
class LocalVoiceFindTest : public ::testing::Test {
protected:
    LocalVoiceFindTest() {
        setup.resources = dir / "share";
        setup.userVoices = dir / "data";
        setup.appFolder = dir / "bin";
        for (const auto& p : {setup.resources, setup.userVoices, setup.appFolder}) fs::create_directories(p);
    }
    // An empty JSON object is enough of a description here: the search is tested for the presence
    // of voice.json, not for what it says.
    static fs::path make(const fs::path& p, bool description) {
        fs::create_directories(p);
        if (description) base::atomicWrite(p / "voice.json", "{}");
        return p;
    }
    std::optional<fs::path> find(const std::string& name) const { return LocalVoice::find(name, setup); }

    TempDir dir;
    LocalVoice::Setup setup;
};

// The folders are made from the lowest rank to the highest. The earlier ones stay in place, so
// each new result shows one place winning over those below it.
TEST_F(LocalVoiceFindTest, ResourcesThenUserVoicesThenBundles) {
    auto inBundle = make(setup.appFolder / "Voices.bundle" / "voice", true);
    EXPECT_EQ(find("voice"), inBundle);
    auto user = make(setup.userVoices / "voice", false);
    EXPECT_EQ(find("voice"), user) << "no voice.json needed outside bundles";
    auto res = make(setup.resources / "voice", false);
    EXPECT_EQ(find("voice"), res);
    EXPECT_EQ(find("voice-en"), std::nullopt);
    // An empty name joined to a search folder would give that folder itself, which exists, so it
    // needs a refusal of its own.
    EXPECT_EQ(find(""), std::nullopt);
}

// The first three folders each miss by one thing: no voice.json, no bundle extension, and an
// extension that merely begins like one.
TEST_F(LocalVoiceFindTest, BundleCandidatesCountOnlyWithADescription) {
    make(setup.appFolder / "A.bundle" / "voice-en", false);
    make(setup.appFolder / "notabundle" / "voice-en", true);
    make(setup.appFolder / "x.bundlex" / "voice-en", true);
    EXPECT_EQ(find("voice-en"), std::nullopt);

    // Inside a bundle: entry/name first, then entry/Contents/Resources/name.
    auto nested = make(setup.appFolder / "A.bundle" / "Contents" / "Resources" / "voice-en", true);
    // A.bundle still has its direct voice-en without a description; that one is passed over and
    // the search goes on inside the same bundle.
    EXPECT_EQ(find("voice-en"), nested);
    auto direct = make(setup.appFolder / "B.bundle" / "voice-en", true);
    // A bundle is searched to its end before the next: the nested folder of A wins over the direct
    // one of B.
    EXPECT_EQ(find("voice-en"), nested) << "A.bundle is listed first";
    fs::remove_all(setup.appFolder / "A.bundle");
    EXPECT_EQ(find("voice-en"), direct);

    // The program's folder before the resources.
    fs::remove_all(setup.appFolder / "B.bundle");
    // R comes before Z by name, so the result below shows that the place decides before the name
    // does.
    auto inResources = make(setup.resources / "R.bundle" / "voice-en", true);
    auto inApp = make(setup.appFolder / "Z.bundle" / "voice-en", true);
    EXPECT_EQ(find("voice-en"), inApp);
    fs::remove_all(setup.appFolder / "Z.bundle");
    EXPECT_EQ(find("voice-en"), inResources);
}

TEST_F(LocalVoiceFindTest, UnreadablePlacesAreSkipped) {
    setup.resources = dir / "missing";
    // An empty path stands for an unknown program folder. Neither it nor the missing resources may
    // keep the search from reaching the user's voices.
    setup.appFolder.clear();
    auto user = make(setup.userVoices / "voice-intl", false);
    EXPECT_EQ(find("voice-intl"), user);
    // A file of that name is no folder.
    base::atomicWrite(setup.userVoices / "voice", "x");
    EXPECT_EQ(find("voice"), std::nullopt);
}

// The order is fixed as phone, date, number. It follows neither the alphabet nor creation:
// number.fst is written first here and still comes last.
TEST(LocalVoiceRules, RuleFstsAreThoseThatExistInTheirOrder) {
    TempDir dir;
    EXPECT_EQ(LocalVoice::ruleFsts(dir.path()), "");
    base::atomicWrite(dir / "number.fst", "");
    base::atomicWrite(dir / "date.fst", "");
    EXPECT_EQ(LocalVoice::ruleFsts(dir.path()), (dir / "date.fst").string() + "," + (dir / "number.fst").string());
    base::atomicWrite(dir / "phone.fst", "");
    EXPECT_EQ(LocalVoice::ruleFsts(dir.path()), (dir / "phone.fst").string() + "," + (dir / "date.fst").string() +
                                                    "," + (dir / "number.fst").string());
}

TEST(LocalVoiceRules, EngineThreadsAreTheProcessorsLessTwoWithinOneToFour) {
    // For example 5 processors give 5 - 2 = 3 threads, 16 give 14, cut to 4, and 0 gives -2,
    // raised to 1.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {16, 4}, {0, 1}};
    for (auto [processors, threads] : cases) EXPECT_EQ(LocalVoice::engineThreads(processors), threads) << processors;
}

TEST(EngineConfigArguments, CarryEveryFieldAndAnyPath) {
    sherpa::EngineConfig c;
    c.kind = sherpa::EngineConfig::Kind::Supertonic;
    // A space, an equals sign and a line feed in the path: the value has to be everything after
    // the first equals sign, and arguments cannot be split at lines.
    c.acousticModel = "/a b/=odd\nname.onnx";
    c.voiceStyle = "/x/voice.bin";
    c.threads = 3;
    c.noiseScale = 0.667f;
    c.silenceScale = 0.2f;
    c.ruleFsts = "/p.fst,/q.fst";
    c.debug = true;
    auto back = sherpa::EngineConfig::fromArguments(c.toArguments());
    ASSERT_TRUE(back);
    // Equal lists alone would not show a field that toArguments leaves out, so two fields are also
    // compared directly.
    EXPECT_EQ(back->toArguments(), c.toArguments());
    EXPECT_EQ(back->acousticModel, c.acousticModel);
    // Compared exactly: the number has to be written with enough digits to give back the same
    // float.
    EXPECT_EQ(back->noiseScale, 0.667f);

    // One bad argument is enough for no configuration at all: a number that cannot be read, an
    // unknown name, an unknown kind, or no equals sign.
    EXPECT_FALSE(sherpa::EngineConfig::fromArguments({"threads=two"}));
    EXPECT_FALSE(sherpa::EngineConfig::fromArguments({"colour=red"}));
    EXPECT_FALSE(sherpa::EngineConfig::fromArguments({"kind=vits"}));
    EXPECT_FALSE(sherpa::EngineConfig::fromArguments({"novalue"}));
}

}  // namespace
}  // namespace wenmar::voice
