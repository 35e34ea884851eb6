// Which start page is served, and the trial of a downloaded page across runs.
#include "PagesFixture.h"

using namespace wenmar;
using pages::PageStore;
using pagetest::PagesFixture;

namespace {

const std::string kPage = "<!doctype html><title>downloaded</title>";

class Trial : public PagesFixture {
protected:
    // Loads the page once, as a start or a reload would. It is not a plain query: a call can start
    // a trial or raise its count, so the number and place of the calls below matter.
    bool served() {
        auto bytes = PageStore::activePage(root);
        if (bytes) {
            EXPECT_EQ(bytes->str(), kPage);
        }
        return bytes.has_value();
    }
    // Reads the value held in memory, where onDisk() shows what a killed run would leave behind. A
    // missing key gives a default Json, so a comparison simply fails.
    base::Json stored(const char* key) const { return defaults->object(key).value_or(base::Json()); }
};

TEST_F(Trial, NoDownloadedPageServesTheFolderAndWritesNothing) {
    EXPECT_FALSE(served());
    PageStore::confirm();
    EXPECT_FALSE(served());
    // Forces out any waiting write, so a key set by mistake would show up in the file.
    defaults->flush();
    EXPECT_EQ(onDisk(), base::Json::object());
}

TEST_F(Trial, FolderVersionText) {
    struct Case {
        const char* text;  // nullptr: no file
        int64_t version;
    };
    // White space around the number and one sign are accepted. Other text gives 0, and so does
    // 9223372036854775808, one above INT64_MAX, which is not clamped. The literals are split after
    // the hex escapes because an escape takes in every hex digit that follows: in "\xff3" the 3
    // would belong to it.
    const Case cases[] = {
        {" +3\n", 3}, {"3", 3}, {"\t-7\r\n", -7}, {"3a", 0}, {"", 0}, {nullptr, 0}, {"3 4", 0}, {"+", 0},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 0},
        {"\xff" "3", 0}, {"0x10", 0}, {"\xe3\x80\x80" "12", 12},  // an ideographic space is white space too
    };
    for (const auto& c : cases) {
        std::filesystem::remove(root / "page-version.txt");
        if (c.text) pagetest::writeText(root / "page-version.txt", c.text);
        EXPECT_EQ(PageStore::bundleVersion(root), c.version) << (c.text ? c.text : "(none)");
    }
    EXPECT_EQ(PageStore::bundleVersion(std::nullopt), 0);
}

TEST_F(Trial, ServedOnlyWhenNewerThanTheFolder) {
    pagetest::writeText(root / "page-version.txt", "3\n");
    storePage(kPage, 3);
    EXPECT_FALSE(served());
    EXPECT_FALSE(defaults->object(PageStore::kTry));
    // Just the number rises, from 3 to 4; the page is the one refused above as not newer than the
    // folder's 3.
    defaults->set(PageStore::kVersion, 4);
    EXPECT_TRUE(served());
}

TEST_F(Trial, TwoUnconfirmedRunsRollBackInTheThird) {
    std::string sha = storePage(kPage, 7);
    // Each run is killed: only what reached the disk counts.
    EXPECT_TRUE(served());
    EXPECT_EQ(onDisk()[PageStore::kTry], sha) << "the trial is on disk before the page is served";
    EXPECT_EQ(onDisk()[PageStore::kTryN], 1);
    EXPECT_TRUE(served()) << "a reload in the same run";
    EXPECT_EQ(onDisk()[PageStore::kTryN], 1) << "a reload does not count";

    newRun(true);
    EXPECT_TRUE(served());
    EXPECT_EQ(onDisk()[PageStore::kTryN], 2);

    // The third run finds a count of 2 and no confirmation, so it moves the hash from kTry to kBad
    // instead of serving.
    newRun(true);
    EXPECT_FALSE(served());
    EXPECT_EQ(onDisk()[PageStore::kBad], sha);
    EXPECT_FALSE(onDisk().contains(PageStore::kTry));
    EXPECT_EQ(onDisk()[PageStore::kTryN], 2) << "the count is left for the next trial to reset";
    EXPECT_FALSE(PageStore::usingOverlay());
    EXPECT_FALSE(served()) << "reloads after the rollback serve the folder page";

    newRun(false);
    EXPECT_FALSE(served()) << "a page given up is never served again";
}

TEST_F(Trial, ConfirmationEndsTheTrialOncePerRun) {
    std::string sha = storePage(kPage, 7);
    EXPECT_TRUE(served());
    PageStore::confirm();
    EXPECT_FALSE(defaults->object(PageStore::kTry));
    EXPECT_FALSE(defaults->object(PageStore::kTryN));

    // A second confirmation in the run writes nothing, even after another serving.
    defaults->set(PageStore::kTry, "x");
    EXPECT_TRUE(served());
    PageStore::confirm();
    EXPECT_EQ(stored(PageStore::kTry), "x");
    defaults->remove(PageStore::kTry);

    newRun(false);
    EXPECT_TRUE(served());
    EXPECT_EQ(stored(PageStore::kTry), sha);
    EXPECT_EQ(stored(PageStore::kTryN), 1) << "the next run starts a new trial";
}

// A confirmation is remembered for the run even with no page on trial, so the page downloaded
// later is served without kTry. Its trial starts in the next run, with a count of 1.
TEST_F(Trial, ConfirmedBeforeTheFirstServingStartsNoTrialThisRun) {
    PageStore::confirm();  // the folder's page spoke on "tts"
    std::string sha = storePage(kPage, 7);  // then a download came
    EXPECT_TRUE(served());
    EXPECT_FALSE(defaults->object(PageStore::kTry));
    newRun(false);
    EXPECT_TRUE(served());
    EXPECT_EQ(stored(PageStore::kTry), sha);
    EXPECT_EQ(stored(PageStore::kTryN), 1);
}

TEST_F(Trial, ChangedPageFileIsNotServedAndItsTrialStays) {
    std::string sha = storePage(kPage, 7);
    EXPECT_TRUE(served());
    newRun(false);
    // One added space makes the bytes differ from the hash in the file name. The refusal neither
    // raises the count of 1 nor marks the page bad.
    pagetest::writeText(store() / ("page-" + sha + ".html"), kPage + " ");
    EXPECT_FALSE(PageStore::activePage(root));
    EXPECT_EQ(stored(PageStore::kTry), sha);
    EXPECT_EQ(stored(PageStore::kTryN), 1);
    EXPECT_FALSE(defaults->object(PageStore::kBad));
}

TEST_F(Trial, NotServedWhenTheTrialCannotReachTheDisk) {
    // The defaults' folder is a plain file: no save can succeed.
    fp.platform.defaults = nullptr;
    // The platform lets go of the pointer before the object is destroyed, and gets the new one
    // once it exists.
    defaults.reset();
    std::filesystem::remove_all(defaultsFile().parent_path());
    pagetest::writeText(fp.dir / "blocked", "");
    defaults = std::make_unique<base::Defaults>(fp.dir / "blocked" / "defaults.json", 3600);
    fp.platform.defaults = defaults.get();
    storePage(kPage, 7);
    EXPECT_FALSE(PageStore::activePage(root));
    EXPECT_FALSE(PageStore::usingOverlay());
}

TEST_F(Trial, FirstStoreWorkOfARunRemovesStaleTemporaryFiles) {
    const char* stale[] = {"page-ab.html.tmp-123", "cookies.txt.tmp-7", "files/halo-v2.qzp.tmp-993412"};
    // A stale name ends in .tmp- and digits, with something before it. These have letters after
    // the dash, no digits, nothing in front, or no such ending.
    const char* kept[] = {"files/halo-v2.qzp", "files/notes.tmp-x", "files/a.tmp-", "files/.tmp-5", "page-ab.html"};
    for (auto* n : stale) pagetest::writeText(store() / n, "part");
    for (auto* n : kept) pagetest::writeText(store() / n, "whole");
    PageStore::check(root);  // before anything is asked for
    for (auto* n : stale) EXPECT_FALSE(std::filesystem::exists(store() / n)) << n;
    for (auto* n : kept) EXPECT_TRUE(std::filesystem::exists(store() / n)) << n;

    // Only once a run: what this run writes later is its own.
    pagetest::writeText(store() / stale[2], "being written");
    PageStore::dir();
    EXPECT_TRUE(std::filesystem::exists(store() / stale[2]));
    newRun(false);
    PageStore::dir();
    EXPECT_FALSE(std::filesystem::exists(store() / stale[2]));
}

TEST_F(Trial, HexIsLowerCaseSha256) {
    EXPECT_EQ(PageStore::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(PageStore::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
