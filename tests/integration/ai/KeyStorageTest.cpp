// Key storage against a real secret service (gnome-keyring on the private bus) and
// against one that is absent, locked or has no default collection.
#include "Keyring.h"
#include "ai/AIBridge.h"
#include "ai/KeyStore.h"
#include "base/Files.h"
#include "platform/secrets/linux/LinuxSecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace wenmar;
using aitest::Keyring;

namespace {

// The name the app itself stores under, so what secret-tool looks up here are the app's own items.
const std::string kService = ai::AIBridge::service;

// One run of the app: a store of its own, probed afresh.
struct AppRun {
    // Declared before keys, which gets the raw pointer: members are built in this order and
    // destroyed in reverse, so the store outlives its user.
    std::unique_ptr<platform::SecretStore> secrets = platform::linux_::makeSecretStore();
    ai::KeyStore keys{secrets.get(), kService};
};

// The mask drops the file type: a plain file with st_mode 0100600 gives 0600. A path that cannot
// be examined gives 0, so no expected mode matches it.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The "(none)" for a file that cannot be read keeps it apart from an empty file, which gives "".
std::string contents(const std::filesystem::path& p) {
    auto b = base::readWhole(p);
    return b ? b->str() : "(none)";
}

// A macro, because GTEST_SKIP returns from the function it stands in; in a helper it would leave
// the helper and the test would go on.
#define REQUIRE_KEYRING(k) \
    if (!(k).failure().empty()) GTEST_SKIP() << (k).failure()

TEST(KeyringUnlocked, KeysLiveInTheDefaultCollection) {
    // Comes before any AppRun: the constructor sets the folders and starts the daemon that the
    // run's store is to find.
    Keyring keyring(Keyring::State::Unlocked);
    REQUIRE_KEYRING(keyring);
    {
        AppRun run;
        EXPECT_EQ(run.keys.loadKey("openai"), std::nullopt);
        run.keys.saveKey("sk-1", "openai");
        EXPECT_EQ(run.keys.loadKey("openai"), "sk-1");
        // Asked through another process, so the key must be in the service and not just in the
        // run's memory.
        EXPECT_EQ(Keyring::lookup(kService, "openai"), "sk-1");
        // Replacing leaves exactly one item.
        run.keys.saveKey("sk-2", "openai");
        EXPECT_EQ(Keyring::count(kService, "openai"), 1);
        EXPECT_EQ(Keyring::lookup(kService, "openai"), "sk-2");
        // A second account under the same service; the next run has to find both.
        run.keys.saveKey("sk-w", "wenmar");
    }
    {
        AppRun next;
        EXPECT_EQ(next.keys.loadKey("openai"), "sk-2");
        EXPECT_EQ(next.keys.loadKey("wenmar"), "sk-w");
        // Saving an empty key removes the item: the count falls from 1 to 0.
        next.keys.saveKey("", "openai");
        EXPECT_EQ(next.keys.loadKey("openai"), std::nullopt);
        EXPECT_EQ(Keyring::count(kService, "openai"), 0);
    }
    // The probe is only looked up; no key file, no folder.
    EXPECT_EQ(Keyring::count(kService, "probe"), 0);
    EXPECT_FALSE(std::filesystem::exists(keyring.dataHome() / "Wenmar"));
}

TEST(KeyringUnlocked, AKeyAddedBehindTheAppsBackWaitsForTheNextStart) {
    Keyring keyring(Keyring::State::Unlocked);
    REQUIRE_KEYRING(keyring);
    AppRun run;
    // This miss is remembered: the same run must still report it after the item has been added
    // below.
    EXPECT_EQ(run.keys.loadKey("claude"), std::nullopt);
    ASSERT_TRUE(Keyring::store(kService, "claude", "sk-outside"));
    EXPECT_EQ(run.keys.loadKey("claude"), std::nullopt);
    // A temporary run lives until the end of this statement and asks the service anew.
    EXPECT_EQ(AppRun().keys.loadKey("claude"), "sk-outside");
    // Stored by the desktop's own tool with the same attributes: one item, found by both.
    run.keys.saveKey("sk-app", "claude");
    EXPECT_EQ(Keyring::count(kService, "claude"), 1);
    EXPECT_EQ(Keyring::lookup(kService, "claude"), "sk-app");
}

// Runs each test once for every state in which the service offers no usable default collection, so
// that the key file has to take over.
class KeyringRefusing : public ::testing::TestWithParam<Keyring::State> {};

TEST_P(KeyringRefusing, KeysGoToTheKeyFile) {
    Keyring keyring(GetParam());
    REQUIRE_KEYRING(keyring);
    auto folder = keyring.dataHome() / "Wenmar";
    auto file = folder / "keys.json";
    {
        // Must not wait on an unlock prompt: bounded, so a hang fails instead of stalling.
        auto first = std::async(std::launch::async, [] {
            // Built on the heap, so the worker can hand the probed run to the test thread as a
            // pointer, with its members left in place.
            auto run = std::make_unique<AppRun>();
            run->keys.loadKey("openai");
            return run;
        });
        ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto run = first.get();
        // Loading alone makes the folder but no file; the file appears with the first saved key.
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_FALSE(std::filesystem::exists(file));

        run->keys.saveKey("sk-1", "openai");
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(contents(file), R"({"openai":"sk-1"})");
        run->keys.saveKey("sk-c", "claude");
        // The whole text is compared, and names are written in sorted order: "claude" was saved
        // second but stands first.
        EXPECT_EQ(contents(file), R"({"claude":"sk-c","openai":"sk-1"})");
        run->keys.saveKey("", "openai");
        EXPECT_EQ(contents(file), R"({"claude":"sk-c"})");
        EXPECT_EQ(run->keys.loadKey("openai"), std::nullopt);
        EXPECT_EQ(modeOf(file), 0600u);
    }
    // A fresh run has nothing in memory, so this key can only come from the file.
    EXPECT_EQ(AppRun().keys.loadKey("claude"), "sk-c");
    // With no daemon, as in Absent, the log is empty and this holds trivially.
    EXPECT_EQ(keyring.log().find("prompt"), std::string::npos) << keyring.log();
    // Only this state has a collection to ask about; saving must not have unlocked it.
    if (GetParam() == Keyring::State::Locked) {
        EXPECT_TRUE(keyring.defaultLocked());
    }
}

TEST_P(KeyringRefusing, AFileThatIsNotAnObjectOfTextsReadsEmptyAndIsReplaced) {
    Keyring keyring(GetParam());
    REQUIRE_KEYRING(keyring);
    auto folder = keyring.dataHome() / "Wenmar";
    auto file = folder / "keys.json";
    // In turn: an array, an object with one number among its texts, a cut-off object, a bare text,
    // a byte that is not UTF-8, and an empty file. The second also shows that a good entry beside
    // a bad one is not picked out.
    std::vector<std::string> broken = {"[\"sk-1\"]", R"({"openai":"sk-1","n":5})", R"({"openai":)", "\"sk-1\"",
                                       "{\"openai\":\"\xFF\"}", ""};
    for (const auto& text : broken) {
        base::makeFolders(folder, 0700);
        // Each round overwrites the good file that the round before left behind.
        ASSERT_TRUE(base::atomicWrite(file, text, 0600));
        AppRun run;
        EXPECT_EQ(run.keys.loadKey("openai"), std::nullopt) << text;
        run.keys.saveKey("sk-c", "claude");
        EXPECT_EQ(contents(file), R"({"claude":"sk-c"})") << text;
    }
    // What did not read was kept aside, not written over.
    EXPECT_EQ(contents(folder / "keys.json.unreadable"), broken[0]);
    // Six broken files went through, yet the copy kept is the first, so later ones do not replace
    // it. It may hold a key and must be as private as the key file.
    EXPECT_EQ(modeOf(folder / "keys.json.unreadable"), 0600u);
    if (geteuid() != 0) {  // root reads any file
        // The text is valid this time and only the mode prevents reading; the replacement must
        // have 0600 again, not inherit 0000.
        ASSERT_TRUE(base::atomicWrite(file, R"({"openai":"sk-1"})", 0000));
        AppRun run;
        EXPECT_EQ(run.keys.loadKey("openai"), std::nullopt);
        run.keys.saveKey("sk-c", "claude");
        EXPECT_EQ(contents(file), R"({"claude":"sk-c"})");
        EXPECT_EQ(modeOf(file), 0600u);
    }
}

// The state names become the test name suffixes. Unlocked is left out because its keys go to the
// collection, not to the file.
INSTANTIATE_TEST_SUITE_P(, KeyringRefusing,
                         ::testing::Values(Keyring::State::Absent, Keyring::State::Locked, Keyring::State::NoDefault),
                         [](const auto& info) { return std::string(aitest::stateName(info.param)); });

}  // namespace
