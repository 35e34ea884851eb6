/*
 * Pins down how ai::KeyStore chooses between a keyring and the keys.json file, what it remembers
 * during a run and what it leaves on disk. A test seeds the FakeSecretStore or the temporary data
 * folder, builds a KeyStore, then checks the returned keys, the recorded keyring calls or the
 * exact file text. One KeyStore object stands for one run of the app, so a second one on the same
 * storage plays a restart. The probe settles the storage for the whole run, so a refusing keyring
 * or an old key file is set up before the KeyStore exists.
 */
#include "ai/KeyStore.h"
#include "base/Files.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

using namespace wenmar;

namespace {

// Items in the fake keyring are found by the pair of service and provider, so seeds and the
// KeyStore have to use this same value to meet.
const std::string kService = "com.tolvanek.mirlet.shell.ai";

class Keys : public ::testing::Test {
protected:
    // Points the data folder at this test's own temporary one, so the key file lands in
    // dir/Wenmar/keys.json. It has to run before a KeyStore looks for its file.
    void SetUp() override { setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }
    fakes::TempDir dir;
    // Passed to KeyStore as a plain pointer. As a fixture member it outlives the stores built
    // inside the test bodies.
    fakes::FakeSecretStore secrets;
};

TEST_F(Keys, ProbesOnceAndNeverWritesTheProbeOrAFile) {
    ai::KeyStore keys(&secrets, kService);
    keys.saveKey("sk-1", "openai");
    EXPECT_EQ(keys.loadKey("openai"), "sk-1");
    EXPECT_EQ(keys.loadKey("claude"), std::nullopt);
    keys.saveKey("", "claude");
    // The full list in order: the probe is looked up but not stored, and loading openai after
    // saving it adds no "find", because the saved value is already in memory. Saving an empty key
    // turns into a remove.
    EXPECT_EQ(secrets.calls(), (std::vector<std::string>{"find probe", "store openai", "find claude", "remove claude"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "Wenmar"));
}

TEST_F(Keys, ReplacingIsOneStepAndLeavesOneItem) {
    ai::KeyStore keys(&secrets, kService);
    keys.saveKey("sk-old", "openai");
    keys.saveKey("sk-new", "openai");
    auto calls = secrets.calls();
    // The second save overwrites the item in place. A remove followed by a store would lose the
    // old key if the store then failed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remove openai"), 0) << "no moment without a key";
    EXPECT_EQ(secrets.stored.count({kService, "openai"}), 1u);
    EXPECT_EQ(secrets.items(kService).at("openai"), "sk-new");
    keys.saveKey("", "openai");
    EXPECT_EQ(secrets.stored.count({kService, "openai"}), 0u);
    EXPECT_EQ(keys.loadKey("openai"), std::nullopt);
}

TEST_F(Keys, EachProviderIsReadOncePerRun) {
    // Written straight into the map, past the store's own methods, so the item exists without
    // adding an entry to calls().
    secrets.stored.emplace(std::make_pair(kService, "openai"), "sk-1");
    {
        ai::KeyStore keys(&secrets, kService);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(keys.loadKey("openai"), "sk-1");
            EXPECT_EQ(keys.loadKey("claude"), std::nullopt);
        }
        // Added behind the app's back: not seen in this run; a saved key is seen at once.
        secrets.stored.emplace(std::make_pair(kService, "claude"), "sk-c");
        // A miss is remembered like a hit: claude was looked up in the loop above and found
        // absent, so the item added since stays hidden until the next KeyStore.
        EXPECT_EQ(keys.loadKey("claude"), std::nullopt);
        keys.saveKey("sk-d", "deepseek");
        EXPECT_EQ(keys.loadKey("deepseek"), "sk-d");
        auto calls = secrets.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "find openai"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "find claude"), 1);
        // Zero, not one: the save put the key in memory, so the load had nothing to ask the
        // keyring.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "find deepseek"), 0);
    }
    ai::KeyStore nextRun(&secrets, kService);
    EXPECT_EQ(nextRun.loadKey("claude"), "sk-c");
}

TEST_F(Keys, ASecretThatIsNotTextIsNoKey) {
    // These two bytes are not valid UTF-8. The load has to answer "no key" instead of handing on a
    // string that cannot be put into JSON.
    secrets.stored.emplace(std::make_pair(kService, "openai"), "\xC0\xAF");
    ai::KeyStore keys(&secrets, kService);
    EXPECT_EQ(keys.loadKey("openai"), std::nullopt);
}

TEST_F(Keys, ARefusingKeyringMovesTheRunToTheKeyFile) {
    secrets.refuse = true;
    ai::KeyStore keys(&secrets, kService);
    keys.saveKey("sk-1", "openai");
    secrets.refuse = false;  // the decision holds for the run
    keys.saveKey("sk-c", "claude");
    // One failed probe is the whole traffic with the keyring. Both saves go to the file, also the
    // second one, made when the keyring would have accepted it.
    EXPECT_EQ(secrets.calls(), std::vector<std::string>{"find probe"});
    EXPECT_TRUE(secrets.stored.empty());
    auto text = std::string(base::readWhole(dir / "Wenmar" / "keys.json")->view());
    // The second save adds to the file and keeps openai. The names come out sorted, which is why
    // claude stands first although it was saved last.
    EXPECT_EQ(text, R"({"claude":"sk-c","openai":"sk-1"})");
}

TEST_F(Keys, NoKeyringMeansTheKeyFile) {
    ai::KeyStore keys(nullptr, kService);
    keys.saveKey("t", "wenmar");
    EXPECT_TRUE(std::filesystem::exists(dir / "Wenmar" / "keys.json"));
    // A fresh KeyStore shares no memory with the one above, so the token can only have come from
    // the file.
    EXPECT_EQ(ai::KeyStore(nullptr, kService).loadKey("wenmar"), "t");
}

TEST_F(Keys, AKeyFileThatDoesNotReadIsKeptAsideBeforeANewOne) {
    auto folder = dir / "Wenmar";
    auto file = folder / "keys.json";
    // Returns a marker for a file that cannot be read, so a missing file does not compare equal to
    // an empty one.
    auto text = [](const std::filesystem::path& p) {
        auto b = base::readWhole(p);
        return b ? b->str() : std::string("(none)");
    };
    base::makeFolders(folder, 0700);
    // Two ways not to read: JSON cut off in the middle, and well-formed JSON that is an array
    // where an object of keys is needed.
    const std::string broken[] = {R"({"openai":"sk-1","deepseek":)", R"(["sk-2"])"};
    for (const auto& content : broken) {
        // Written with 0644 on purpose, so the 0600 found on the kept copies below shows that the
        // mode was tightened.
        ASSERT_TRUE(base::atomicWrite(file, content, 0644));
        ai::KeyStore keys(nullptr, kService);
        EXPECT_EQ(keys.loadKey("openai"), std::nullopt) << "it still reads as empty";
        EXPECT_TRUE(keys.saveKey("sk-c", "claude"));
        EXPECT_EQ(text(file), R"({"claude":"sk-c"})");
    }
    // Each earlier file is kept whole, one name each, readable by the user alone.
    EXPECT_EQ(text(folder / "keys.json.unreadable"), broken[0]);
    // The first name was taken by the earlier round, so the second file gets a number instead of
    // replacing it.
    EXPECT_EQ(text(folder / "keys.json.unreadable-2"), broken[1]);
    for (const char* name : {"keys.json.unreadable", "keys.json.unreadable-2"}) {
        struct stat st{};
        ASSERT_EQ(stat((folder / name).c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and leaves the permission bits to compare.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    // A file that reads, and an empty one, are simply rewritten.
    for (const char* content : {R"({"openai":"sk-1"})", ""}) {
        ASSERT_TRUE(base::atomicWrite(file, content, 0600));
        ai::KeyStore(nullptr, kService).saveKey("sk-d", "deepseek");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "keys.json.unreadable-3"));
    // The last round began with an empty file, so the new key stands alone.
    EXPECT_EQ(text(file), R"({"deepseek":"sk-d"})");
}

TEST_F(Keys, SaveSaysWhetherTheStorageTookTheKey) {
    {
        ai::KeyStore keys(&secrets, kService);
        EXPECT_TRUE(keys.saveKey("sk-1", "openai"));
        EXPECT_TRUE(keys.saveKey("", "openai"));
        // The probe has already passed, so the keyring stays the chosen storage and just the store
        // call fails.
        secrets.refuseStore = true;
        EXPECT_FALSE(keys.saveKey("sk-2", "openai"));
        // saveKey reports the failure but keeps the key in memory, so it works until the run ends.
        // storeKey, tested below, does not.
        EXPECT_EQ(keys.loadKey("openai"), "sk-2");
    }
    // The key file cannot be written where its folder should be: the key lasts the run only.
    ASSERT_TRUE(base::atomicWrite(dir / "Wenmar", "not a folder"));
    ai::KeyStore keys(nullptr, kService);
    EXPECT_FALSE(keys.saveKey("sk-1", "openai"));
    EXPECT_EQ(keys.loadKey("openai"), "sk-1");
}

TEST_F(Keys, ATokenTheStorageRefusesIsNotKept) {
    secrets.stored.emplace(std::make_pair(kService, "wenmar"), "tk-old");
    ai::KeyStore keys(&secrets, kService);
    secrets.refuseStore = true;
    EXPECT_FALSE(keys.storeKey("tk-new", "wenmar"));
    // After a refused storeKey the old token still counts, so memory and keyring do not drift
    // apart.
    EXPECT_EQ(keys.loadKey("wenmar"), "tk-old") << "what the keyring still holds";
    EXPECT_FALSE(keys.storeKey("tk-x", "deepseek"));
    EXPECT_EQ(keys.loadKey("deepseek"), std::nullopt);
    secrets.refuseStore = false;
    // A refused store is not final: the same KeyStore takes the token once the keyring accepts it.
    EXPECT_TRUE(keys.storeKey("tk-new", "wenmar"));
    EXPECT_EQ(keys.loadKey("wenmar"), "tk-new");
}

TEST_F(Keys, KeysLeftInTheKeyFileMoveIntoAWorkingKeyring) {
    auto folder = dir / "Wenmar";
    auto file = folder / "keys.json";
    base::makeFolders(folder, 0700);
    struct Case {
        const char* file;
        bool refuseStore;
        const char* left;  // the file afterwards, "(none)" when it is gone
    };
    // In order: the keys move and the file goes; the keyring refuses, so the file stays whole; the
    // file is not an object of keys, so it is left alone.
    const Case cases[] = {
        {R"({"openai":"sk-1","wenmar":"tk-1"})", false, "(none)"},
        {R"({"openai":"sk-1","wenmar":"tk-1"})", true, R"({"openai":"sk-1","wenmar":"tk-1"})"},
        {R"(["not keys"])", false, R"(["not keys"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        secrets.stored.clear();
        // An older key under the same name shows which side wins: the file's sk-1 replaces it when
        // the file can be read.
        secrets.stored.emplace(std::make_pair(kService, "openai"), "sk-older");
        ASSERT_TRUE(base::atomicWrite(file, c.file, 0600));
        secrets.refuseStore = c.refuseStore;
        ai::KeyStore keys(&secrets, kService);
        // Seen from the first report on, moved or not.
        bool keysRead = std::string(c.file)[0] == '{';
        EXPECT_EQ(keys.loadKey("openai"), keysRead ? "sk-1" : "sk-older");
        EXPECT_EQ(keys.loadKey("wenmar"), keysRead ? std::optional<std::string>("tk-1") : std::nullopt);
        auto b = base::readWhole(file);
        EXPECT_EQ(b ? b->str() : "(none)", c.left);
        // Checked just where the move succeeds. Comparing the whole map also shows that sk-older
        // is gone and nothing extra was stored.
        if (!c.refuseStore && keysRead) {
            EXPECT_EQ(secrets.items(kService), (std::map<std::string, std::string>{{"openai", "sk-1"}, {"wenmar", "tk-1"}}));
        }
    }
    // A key saved as the first operation of the run wins over the file's.
    ASSERT_TRUE(base::atomicWrite(file, R"({"openai":"sk-1"})", 0600));
    secrets.refuseStore = false;
    ai::KeyStore keys(&secrets, kService);
    keys.saveKey("sk-2", "openai");
    EXPECT_EQ(keys.loadKey("openai"), "sk-2");
    EXPECT_EQ(secrets.items(kService).at("openai"), "sk-2");
    // The save still triggers the move, so the old file is gone and sk-1 cannot come back in a
    // later run.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Keys, StaleWritesOfTheKeyFileAreRemoved) {
    auto folder = dir / "Wenmar";
    base::makeFolders(folder, 0700);
    // Three cases: a leftover of the key file, a recent one, and an old file whose name does not
    // belong to the key file.
    auto old = folder / "keys.json.tmp-123", fresh = folder / "keys.json.tmp-456", other = folder / "notes.tmp-1";
    for (const auto& p : {old, fresh, other}) ASSERT_TRUE(base::atomicWrite(p, "{}", 0600));
    auto past = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    std::filesystem::last_write_time(old, past);
    std::filesystem::last_write_time(other, past);
    // The cleanup has to happen with and without a keyring. The casts give both list entries one
    // pointer type.
    for (platform::SecretStore* store : {static_cast<platform::SecretStore*>(nullptr), static_cast<platform::SecretStore*>(&secrets)}) {
        ai::KeyStore(store, kService).loadKey("openai");
        EXPECT_FALSE(std::filesystem::exists(old));
        EXPECT_TRUE(std::filesystem::exists(fresh)) << "maybe a write in progress";
        EXPECT_TRUE(std::filesystem::exists(other));
        // Puts the removed leftover back, aged again, so the next round has something to remove.
        ASSERT_TRUE(base::atomicWrite(old, "{}", 0600));
        std::filesystem::last_write_time(old, past);
    }
}

TEST_F(Keys, CallsFromManyThreadsSeeOneStore) {
    ai::KeyStore keys(&secrets, kService);
    std::vector<std::thread> threads;
    // Each thread has its own provider, p0 to p7, so a load must return exactly what that thread
    // saved. The lambda copies t because the loop goes on changing it.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                keys.saveKey("k" + std::to_string(t), "p" + std::to_string(t));
                EXPECT_EQ(keys.loadKey("p" + std::to_string(t)), "k" + std::to_string(t));
                // The one name all threads share: 400 loads of an absent key may cost a single
                // lookup.
                keys.loadKey("wenmar");
            }
        });
    // Joined first, so that the call list is read when no thread can still add to it.
    for (auto& th : threads) th.join();
    auto calls = secrets.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "find probe"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "find wenmar"), 1);
}

}  // namespace
