// Key storage against a real secret service (gnome-keyring on the private bus) and
// against one that is absent, locked or has no default collection.
#include "Keyring.h"
#include "ai/AIBridge.h"
#include "ai/KeyStore.h"
#include "base/Files.h"
#include "platform/secrets/linux/LinuxSecretStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

extern char** environ;

using namespace wenmar;
using aitest::Keyring;

namespace {

// The tests look items up in the keyring under the same service name the app uses, so both sides
// see the same entries.
const std::string kService = ai::AIBridge::service;

// One run of the app: a store of its own, probed afresh.
struct AppRun {
    // Declared before keys, which takes the raw pointer from it: members are built in this order
    // and destroyed in reverse, so the store outlives its user.
    std::unique_ptr<platform::SecretStore> secrets = platform::linux_::makeSecretStore();
    ai::KeyStore keys{secrets.get(), kService};
};

// Returns the permission bits including setuid, setgid and sticky, or 0 when stat fails. A missing
// file therefore fails a comparison with 0600 instead of needing a check of its own.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A file that cannot be read gives "(none)", which differs from the empty string of an empty file
// and shows up plainly in a failed expectation.
std::string contents(const std::filesystem::path& p) {
    auto b = base::readWhole(p);
    return b ? b->str() : "(none)";
}

// A macro because GTEST_SKIP returns from the function it stands in: it has to expand in the test
// body itself, right after the Keyring is built.
#define REQUIRE_KEYRING(k) \
    if (!(k).failure().empty()) GTEST_SKIP() << (k).failure()

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// This program again, as an app run that saves keys of the provider until killed.
pid_t startSaving(const std::string& provider) {
    std::error_code ec;
    // The link is resolved here, in the parent, to get a real path to this binary that can be
    // spawned and passed as argv[0].
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("WENMAR_AI_SAVE_LOOP=" + provider);
    std::vector<char*> envp;
    // Pointers are taken only once env is complete. Another push_back could move the strings and
    // leave envp pointing at freed memory.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno. Any failure becomes -1, which
    // the caller's check for a positive pid catches.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Counts entries whose names begin with the temporary prefix. With the error code overload a
// missing folder gives an empty iteration, so the result is 0 when no key file was ever written.
int leftWrites(const std::filesystem::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("keys.json.tmp-", 0) == 0) ++n;
    return n;
}

TEST(KeyringUnlocked, KeysLiveInTheDefaultCollection) {
    Keyring keyring(Keyring::State::Unlocked);
    REQUIRE_KEYRING(keyring);
    {
        AppRun run;
        EXPECT_EQ(run.keys.loadKey("openai"), std::nullopt);
        run.keys.saveKey("sk-1", "openai");
        EXPECT_EQ(run.keys.loadKey("openai"), "sk-1");
        EXPECT_EQ(Keyring::lookup(kService, "openai"), "sk-1");
        // Replacing leaves exactly one item.
        run.keys.saveKey("sk-2", "openai");
        EXPECT_EQ(Keyring::count(kService, "openai"), 1);
        EXPECT_EQ(Keyring::lookup(kService, "openai"), "sk-2");
        run.keys.saveKey("sk-w", "wenmar");
    }
    {
        // A second store and KeyStore start with nothing remembered, so what they load must have
        // come from the keyring.
        AppRun next;
        EXPECT_EQ(next.keys.loadKey("openai"), "sk-2");
        EXPECT_EQ(next.keys.loadKey("wenmar"), "sk-w");
        // Saving an empty key is how a key is deleted: the item itself has to go, not stay with an
        // empty secret.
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
    EXPECT_EQ(run.keys.loadKey("claude"), std::nullopt);
    ASSERT_TRUE(Keyring::store(kService, "claude", "sk-outside"));
    // The first load found nothing, and that answer holds for the whole run even though the item
    // now exists. The temporary AppRun in the next check probes again and finds it.
    EXPECT_EQ(run.keys.loadKey("claude"), std::nullopt);
    EXPECT_EQ(AppRun().keys.loadKey("claude"), "sk-outside");
    // Stored by the desktop's own tool with the same attributes: one item, found by both.
    run.keys.saveKey("sk-app", "claude");
    EXPECT_EQ(Keyring::count(kService, "claude"), 1);
    EXPECT_EQ(Keyring::lookup(kService, "claude"), "sk-app");
}

TEST(KeyringUnlocked, TwoEqualItemsLeaveOneAfterASave) {
    Keyring keyring(Keyring::State::Unlocked);
    REQUIRE_KEYRING(keyring);
    ASSERT_TRUE(Keyring::store(kService, "claude", "sk-outside"));
    // A second item with equal attributes has to be forced in, and the count of 2 is asserted
    // first: without the duplicate, the count of 1 after the save would prove nothing.
    ASSERT_TRUE(Keyring::storeBeside(kService, "claude", "sk-outside"));
    ASSERT_EQ(Keyring::count(kService, "claude"), 2);
    AppRun run;
    run.keys.saveKey("sk-app", "claude");
    EXPECT_EQ(Keyring::count(kService, "claude"), 1);
    EXPECT_EQ(Keyring::lookup(kService, "claude"), "sk-app");
    EXPECT_EQ(AppRun().keys.loadKey("claude"), "sk-app");
}

TEST(KeyringUnlocked, KeysARunWithoutItLeftInTheKeyFileMoveIntoIt) {
    Keyring keyring(Keyring::State::Unlocked);
    REQUIRE_KEYRING(keyring);
    auto file = keyring.dataHome() / "Wenmar" / "keys.json";
    {
        // A null store stands for a run without any secret service, so both keys go to keys.json
        // although the daemon is up.
        ai::KeyStore withoutKeyring(nullptr, kService);
        withoutKeyring.saveKey("sk-1", "openai");
        withoutKeyring.saveKey("tk-1", "wenmar");
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    {
        AppRun run;
        // Loading one key moves the whole file: "wenmar" is never asked for in this run, yet its
        // item is in the keyring afterwards and the file is gone.
        EXPECT_EQ(run.keys.loadKey("openai"), "sk-1") << "seen by the first report";
        EXPECT_EQ(Keyring::lookup(kService, "openai"), "sk-1");
        EXPECT_EQ(Keyring::lookup(kService, "wenmar"), "tk-1");
        EXPECT_FALSE(std::filesystem::exists(file)) << "no key stays on disk in plain text: " << contents(file);
    }
    AppRun next;
    EXPECT_EQ(next.keys.loadKey("openai"), "sk-1");
    EXPECT_EQ(next.keys.loadKey("wenmar"), "tk-1");
}

TEST(KeyringHung, GivesUpAfterTwoSecondsAndUsesTheKeyFile) {
    Keyring keyring(Keyring::State::Unlocked);
    REQUIRE_KEYRING(keyring);
    // Paused only after the constructor is through, since that needs the daemon's answers. The
    // name stays owned on the bus while calls to it get no reply.
    keyring.pause();
    // The clock starts before the store is made, so the wait is measured whether it falls in
    // making the store or in the first load.
    auto start = std::chrono::steady_clock::now();
    AppRun run;
    EXPECT_EQ(run.keys.loadKey("openai"), std::nullopt);
    double probe = secondsSince(start);
    // Unavailable for the rest of the run: no later call waits.
    auto later = std::chrono::steady_clock::now();
    // Asks the store directly, past KeyStore: the status has to be Failed, which keeps "no answer"
    // apart from "no such key".
    EXPECT_EQ(run.secrets->find(kService, "openai").status, platform::SecretStore::Status::Failed);
    double again = secondsSince(later);
    // Saved while the daemon is still stopped, so success here can only come from the key file.
    EXPECT_TRUE(run.keys.saveKey("sk-1", "openai"));
    keyring.resume();
    std::printf("hung keyring: first key operation %.2f s, a later call %.3f s\n", probe, again);
    // The lower bound shows that the probe really waited, the upper one that it gave up by itself.
    // A wait of 2.0 s passes; 0.1 s or 25 s fails.
    EXPECT_GE(probe, 1.5);
    EXPECT_LT(probe, 6.0) << "the bus' own time-out is 25 s";
    EXPECT_LT(again, 0.5);
    EXPECT_EQ(contents(keyring.dataHome() / "Wenmar" / "keys.json"), R"({"openai":"sk-1"})");
}

// A run killed at any moment of its saves: the old key or the new one is there after.
class KilledWhileSaving : public ::testing::TestWithParam<Keyring::State> {};

TEST_P(KilledWhileSaving, LeavesTheOldOrTheNewKey) {
    Keyring keyring(GetParam());
    REQUIRE_KEYRING(keyring);
    const bool keyringUsed = GetParam() == Keyring::State::Unlocked;
    auto folder = keyring.dataHome() / "Wenmar";
    // Puts a first key in place before any kill, so that even a child killed before its first save
    // leaves a key to find.
    ASSERT_TRUE(AppRun().keys.saveKey("key-0", "openai"));
    std::mt19937 rng(std::random_device{}());
    // Random delays let the kills land at different points of the child's start and saves instead
    // of the same one each time.
    std::uniform_int_distribution<int> millis(300, 1500);
    const int kills = 8;
    int lost = 0;
    for (int i = 0; i < kills; ++i) {
        pid_t pid = startSaving("openai");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(millis(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        // Reaps the child and makes sure it is gone before the storage is read, so no write of its
        // own can still be under way.
        waitpid(pid, &status, 0);
        // Read without going through the app, which might repair things first. The keyring gives
        // the bare key, such as key-57, and the file gives {"openai":"key-57"}, so the check
        // searches for "key-" anywhere in the text.
        std::string found = keyringUsed ? Keyring::lookup(kService, "openai") : contents(folder / "keys.json");
        bool kept = found.find("key-") != std::string::npos;
        if (!kept) ++lost;
        EXPECT_TRUE(kept) << "kill " << i + 1 << ": " << found;
    }
    // Counted before the next AppRun, which is expected to remove these leftovers.
    int left = leftWrites(folder);
    // Older than any write in progress, then the next run clears them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto key = AppRun().keys.loadKey("openai");
    EXPECT_TRUE(key && key->rfind("key-", 0) == 0) << key.value_or("(none)");
    if (keyringUsed) {
        // Interrupted replacements must not pile up as several items for the same account.
        EXPECT_EQ(Keyring::count(kService, "openai"), 1);
    }
    std::printf("%s: key lost in %d of %d kills; %d unfinished writes left, %d after the next start\n",
                keyringUsed ? "keyring" : "key file", lost, kills, left, leftWrites(folder));
    EXPECT_EQ(leftWrites(folder), 0);
}

// The two states cover both places a key can live: the keyring when unlocked, the key file when
// absent. The state's name becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(, KilledWhileSaving, ::testing::Values(Keyring::State::Unlocked, Keyring::State::Absent),
                         [](const auto& info) { return std::string(aitest::stateName(info.param)); });

class KeyringRefusing : public ::testing::TestWithParam<Keyring::State> {};

TEST_P(KeyringRefusing, KeysGoToTheKeyFile) {
    Keyring keyring(GetParam());
    REQUIRE_KEYRING(keyring);
    auto folder = keyring.dataHome() / "Wenmar";
    auto file = folder / "keys.json";
    {
        // Must not wait on an unlock prompt: bounded, so a hang fails instead of stalling.
        auto first = std::async(std::launch::async, [] {
            // Held by pointer so that the same run, with its probe already done, can be handed
            // from the worker thread to the test.
            auto run = std::make_unique<AppRun>();
            run->keys.loadKey("openai");
            return run;
        });
        ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto run = first.get();
        // A load alone creates the private folder but no file; keys.json appears with the first
        // save.
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_FALSE(std::filesystem::exists(file));

        run->keys.saveKey("sk-1", "openai");
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(contents(file), R"({"openai":"sk-1"})");
        run->keys.saveKey("sk-c", "claude");
        // The members come out in alphabetical order, not in order of saving, which is what makes
        // an exact comparison of the text possible.
        EXPECT_EQ(contents(file), R"({"claude":"sk-c","openai":"sk-1"})");
        run->keys.saveKey("", "openai");
        EXPECT_EQ(contents(file), R"({"claude":"sk-c"})");
        EXPECT_EQ(run->keys.loadKey("openai"), std::nullopt);
        EXPECT_EQ(modeOf(file), 0600u);
    }
    EXPECT_EQ(AppRun().keys.loadKey("claude"), "sk-c");
    // The daemon's own log is the witness that no prompt was asked for, and the locked collection
    // must still be locked at the end.
    EXPECT_EQ(keyring.log().find("prompt"), std::string::npos) << keyring.log();
    if (GetParam() == Keyring::State::Locked) {
        EXPECT_TRUE(keyring.defaultLocked());
    }
}

TEST_P(KeyringRefusing, AFileThatIsNotAnObjectOfTextsReadsEmptyAndIsReplaced) {
    Keyring keyring(GetParam());
    REQUIRE_KEYRING(keyring);
    auto folder = keyring.dataHome() / "Wenmar";
    auto file = folder / "keys.json";
    // In order: an array, an object with one value that is not text, a cut-off object, a bare
    // string, a byte that is not UTF-8, and an empty file. The second shows that one bad member
    // voids the whole file, the good "openai" key included.
    std::vector<std::string> broken = {"[\"sk-1\"]", R"({"openai":"sk-1","n":5})", R"({"openai":)", "\"sk-1\"",
                                       "{\"openai\":\"\xFF\"}", ""};
    for (const auto& text : broken) {
        base::makeFolders(folder, 0700);
        ASSERT_TRUE(base::atomicWrite(file, text, 0600));
        AppRun run;
        EXPECT_EQ(run.keys.loadKey("openai"), std::nullopt) << text;
        run.keys.saveKey("sk-c", "claude");
        EXPECT_EQ(contents(file), R"({"claude":"sk-c"})") << text;
    }
    // What did not read was kept aside, not written over.
    EXPECT_EQ(contents(folder / "keys.json.unreadable"), broken[0]);
    EXPECT_EQ(modeOf(folder / "keys.json.unreadable"), 0600u);
    if (geteuid() != 0) {  // root reads any file
        // Valid JSON this time, but mode 0000 denies reading even to the owner. It has to be
        // treated like a broken file, and the replacement gets 0600 again.
        ASSERT_TRUE(base::atomicWrite(file, R"({"openai":"sk-1"})", 0000));
        AppRun run;
        EXPECT_EQ(run.keys.loadKey("openai"), std::nullopt);
        run.keys.saveKey("sk-c", "claude");
        EXPECT_EQ(contents(file), R"({"claude":"sk-c"})");
        EXPECT_EQ(modeOf(file), 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(, KeyringRefusing,
                         ::testing::Values(Keyring::State::Absent, Keyring::State::Locked, Keyring::State::NoDefault),
                         [](const auto& info) { return std::string(aitest::stateName(info.param)); });

}  // namespace

namespace wenmar::aitest {
// Never returns; the process ends by being killed. Each round saves a different value (key-1,
// key-2 and so on), so every save is a real change, and the common prefix lets the test recognise
// whichever one survived.
int saveKeysForever(const std::string& provider) {
    AppRun run;
    for (unsigned long i = 1;; ++i) run.keys.saveKey("key-" + std::to_string(i), provider);
}
}  // namespace wenmar::aitest
