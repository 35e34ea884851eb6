// Extra files for a downloaded page: the name rule, the cache, the pass and pruning.
#include "PagesFixture.h"
#include "ai/AIBridge.h"
#include "fakes/FakeSecretStore.h"

using namespace wenmar;
using pages::PageStore;
using pagetest::PagesFixture;

namespace {

// ask() starts a request for an extra file and answer() plays the server's part, after which the
// Outcome shows what the page would get. SetUp puts a downloaded page in use, because extras are
// served only in such a run.
class Extras : public PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        storePage("<!doctype html>downloaded", 7);
        // Storing the page is not enough: this call is what makes the run count as using it.
        // NothingAtOnceWithoutTheDownloadedPage undoes it with resetRun.
        ASSERT_TRUE(PageStore::activePage(root));  // the downloaded page is in use
        fp.platform.secrets = &secrets;
        bridge = std::make_shared<ai::AIBridge>(fp.platform);
        ai::AIBridge::shared = bridge;
    }
    void TearDown() override {
        // shared is static and would otherwise carry this test's bridge, built on this fixture's
        // platform, into the next test.
        ai::AIBridge::shared.reset();
        PagesFixture::TearDown();
    }

    // atOnce tells an answer given during the call from a later one. bytes without a value means
    // nothing is served, whereas a value of length 0 is an empty file.
    struct Outcome {
        bool called = false;
        bool atOnce = false;
        std::optional<base::Bytes> bytes;
    };
    // Asks for name; the outcome fills in when the completion runs.
    std::shared_ptr<Outcome> ask(const std::string& name) {
        // Shared because the completion may run long after ask() has returned, when its locals are
        // gone.
        auto out = std::make_shared<Outcome>();
        auto returned = std::make_shared<bool>(false);
        PageStore::extra(name, [out, returned](std::optional<base::Bytes> b) {
            EXPECT_FALSE(out->called) << "called once";
            out->called = true;
            // returned turns true only after extra() is back, so it is still false while a
            // completion runs inside the call.
            out->atOnce = !*returned;
            out->bytes = std::move(b);
        });
        *returned = true;
        return out;
    }
    void answer(size_t index, int status, std::string body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
        // A copy, since answering can send a further request and the list may then move. at()
        // throws if the expected request was never made.
        auto request = http.requests().at(index);
        if (request.onHeader) {
            // The status line comes first and with an empty name, then the headers, all before the
            // body's answer. The pass is read from these headers.
            request.onHeader("", "HTTP/1.1 " + std::to_string(status));
            for (const auto& [n, v] : headers) request.onHeader(n, v);
        }
        base::HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        http.answer(index, r);
        // Runs what the answer left on the loop, so that tests can look at the outcome straight
        // away.
        fp.loop.drain();
    }
    std::filesystem::path cache() const { return store() / "files"; }

    fakes::FakeSecretStore secrets;
    // Declared after secrets and so destroyed before it.
    std::shared_ptr<ai::AIBridge> bridge;
};

TEST_F(Extras, NameRule) {
    // The extension is matched without regard to case. Non-Latin letters pass this rule, although
    // such a name is still not fetched, as the test for unaddressable names shows.
    const std::pair<const char*, bool> names[] = {
        {"model.vrma", true}, {"bg-2.webp", true}, {"Photo.PNG", true}, {"pack.QZP", true},
        {"猫咪.png", true}, {"e\xcc\x81t\xc3\xa9_1.json", true},  // a combining mark and a precomposed letter
        {"a/b.png", false}, {"..x.png", false}, {".hidden.png", false}, {"a b.png", false},
        {"script.js", false}, {"noextension", false}, {"", false}, {".", false}, {"..", false},
        {"a..png", false}, {"x.png\\", false}, {"a\\b.png", false}, {"a%2Fb.png", false},
        {"trail.", false}, {"bad\xff.png", false},
    };
    for (const auto& [name, ok] : names) EXPECT_EQ(PageStore::extraName(name).has_value(), ok) << name;
    // The explicit length 7 keeps the NUL inside the string. Without it the name would end after
    // "a" and fail merely for lacking an extension.
    EXPECT_FALSE(PageStore::extraName(std::string("a\0b.png", 7))) << "a NUL";

    std::string longest = std::string(115, 'a') + ".png";  // 119 characters
    EXPECT_TRUE(PageStore::extraName(longest));
    EXPECT_FALSE(PageStore::extraName("a" + longest));
    // Length counts what a reader sees: 118 letters with a mark each, then ".png".
    std::string marked;
    // Each round adds three bytes that show as one letter. With ".png" that makes 349 bytes but
    // 119 characters, the longest allowed; one more "e" makes 120.
    for (int i = 0; i < 115; ++i) marked += "e\xcc\x81";
    EXPECT_TRUE(PageStore::extraName(marked + ".png"));
    EXPECT_FALSE(PageStore::extraName(marked + "e.png"));
}

TEST_F(Extras, NothingAtOnceWithoutTheDownloadedPage) {
    // The file is in the cache, so an empty result shows that the kind of page is checked before
    // the cache.
    pagetest::writeText(cache() / "hit.png", "cached");
    PageStore::resetRun();  // a run that serves the folder's own page
    auto out = ask("hit.png");
    EXPECT_TRUE(out->called && out->atOnce);
    EXPECT_FALSE(out->bytes);
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(Extras, RefusedOrUnaddressableNamesGetNothingAtOnce) {
    // The last name passes the name rule but cannot be put into an address as it stands, so it
    // ends like the refused ones and without a request.
    for (const char* name : {"../secret.png", "script.js", "猫咪.png"}) {
        auto out = ask(name);
        EXPECT_TRUE(out->called && out->atOnce) << name;
        EXPECT_FALSE(out->bytes) << name;
    }
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(Extras, FetchedOnceThenServedFromTheCache) {
    auto first = ask("Photo.PNG");
    EXPECT_FALSE(first->called);
    ASSERT_EQ(http.requests().size(), 1u);
    auto r = http.requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, std::string(kBase) + "/Photo.PNG");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.timeout, 30);
    EXPECT_EQ(r.minRate, 32 * 1024);
    // One below 40 000 000, the same bound that AnswersThatAreNotTaken tests from both sides.
    EXPECT_EQ(r.maxBody, 39999999u);
    answer(0, 200, "picture");
    ASSERT_TRUE(first->called && first->bytes);
    EXPECT_FALSE(first->atOnce);
    EXPECT_EQ(first->bytes->str(), "picture");
    EXPECT_EQ(pagetest::readText(cache() / "Photo.PNG"), "picture");

    auto second = ask("Photo.PNG");
    EXPECT_TRUE(second->atOnce);
    EXPECT_EQ(second->bytes->str(), "picture");
    EXPECT_EQ(http.requests().size(), 1u);
}

TEST_F(Extras, AnswersThatAreNotTaken) {
    struct Case {
        const char* name;
        int status;
        size_t size;
        bool taken;
    };
    // Only status 200 is taken, so 201 is refused like 404. An empty body is a valid file.
    const Case cases[] = {
        {"empty.png", 200, 0, true},
        {"gone.png", 404, 10, false},
        {"moved.png", 201, 10, false},
        {"huge.bin", 200, 40000000, false},
        {"big.bin", 200, 39999999, true},
    };
    // i is also the request index. That works because every name is new, so no row is served from
    // the cache and each sends exactly one request.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto out = ask(c.name);
        answer(i, c.status, std::string(c.size, 'x'));
        ASSERT_TRUE(out->called) << c.name;
        EXPECT_EQ(out->bytes.has_value(), c.taken) << c.name;
        if (out->bytes) {
            EXPECT_EQ(out->bytes->size(), c.size) << c.name;
        }
        EXPECT_EQ(std::filesystem::exists(cache() / c.name), c.taken) << c.name;
    }
    auto again = ask("empty.png");
    EXPECT_TRUE(again->atOnce && again->bytes && again->bytes->empty()) << "an empty file is served";
}

TEST_F(Extras, PackagesGoBehindThePass) {
    bridge->saveKey("reg-token", "wenmar");
    // A .qzp file takes two requests: a POST for the pass, then the file itself below /m/ with the
    // pass as its cookie.
    auto out = ask("halo-v2.qzp");
    ASSERT_EQ(http.requests().size(), 1u);
    auto pass = http.requests()[0];
    EXPECT_EQ(pass.method, "POST");
    EXPECT_EQ(pass.url, std::string(kBase) + "/asset");
    EXPECT_EQ(pass.body, "");
    EXPECT_EQ(pass.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer reg-token"}}));
    EXPECT_EQ(pass.redirects, base::HttpRequest::Redirects::None);
    EXPECT_EQ(pass.totalTimeout, 20);
    // Only the piece before the first semicolon is kept, trimmed of spaces: " qz_m=abc123 "
    // becomes "qz_m=abc123".
    answer(0, 200, "", {{"Set-Cookie", " qz_m=abc123 ; Path=/; HttpOnly"}});
    EXPECT_EQ(PageStore::pass(), "qz_m=abc123");

    ASSERT_EQ(http.requests().size(), 2u);
    auto pkg = http.requests()[1];
    EXPECT_EQ(pkg.url, std::string(kBase) + "/m/halo-v2.qzp");
    EXPECT_EQ(pkg.headers, (std::vector<std::pair<std::string, std::string>>{{"Cookie", "qz_m=abc123"}}));
    EXPECT_EQ(pkg.redirects, base::HttpRequest::Redirects::None);
    EXPECT_EQ(pkg.timeout, 600);
    EXPECT_EQ(pkg.minRate, 32 * 1024);
    EXPECT_TRUE(pkg.cookieJar.empty()) << "no cookie engine beside the pass";
    EXPECT_EQ(pkg.maxBody, 399999999u);
    // Written just before the package arrives, so its removal shows that storing a new version
    // triggers the pruning.
    pagetest::writeText(cache() / "halo-v1.qzp", "old");
    answer(1, 200, "package");
    EXPECT_EQ(out->bytes->str(), "package");
    EXPECT_FALSE(std::filesystem::exists(cache() / "halo-v1.qzp")) << "the older version is pruned";

    // Within 6600 s the pass is used again; after that it is asked for anew.
    fp.loop.advance(6599);
    ask("pack.QZP");
    ASSERT_EQ(http.requests().size(), 3u);
    EXPECT_EQ(http.requests()[2].url, std::string(kBase) + "/m/pack.QZP");
    fp.loop.advance(2);
    ask("other.qzp");
    ASSERT_EQ(http.requests().size(), 4u);
    EXPECT_EQ(http.requests()[3].url, std::string(kBase) + "/asset");
}

TEST_F(Extras, RefusedPassLeavesTheOldOne) {
    ai::AIBridge::shared.reset();  // no bridge: no token
    ask("a.qzp");
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_TRUE(http.requests()[0].headers.empty());
    // qz_m stands behind the first semicolon and is therefore an attribute, not the cookie. The
    // package is still requested, with an empty Cookie header.
    answer(0, 200, "", {{"Set-Cookie", "session=1; qz_m=x"}});  // the first piece is no pass
    ASSERT_EQ(http.requests().size(), 2u);
    EXPECT_EQ(http.requests()[1].headers, (std::vector<std::pair<std::string, std::string>>{{"Cookie", ""}}));

    ask("b.qzp");
    // Index 2 is a new request for a pass, since none is held. Its cookie is well formed, but the
    // status 403 keeps it from being taken.
    answer(2, 403, "", {{"Set-Cookie", "qz_m=refused"}});
    EXPECT_EQ(PageStore::pass(), "");
}

TEST_F(Extras, PruneKeepsOtherPackagesAndOtherTypes) {
    struct Case {
        const char* keep;
        std::vector<const char*> removed, kept;
    };
    // v02 counts as 2 and is older than 3, while the capital .QZP is left alone. The big-v numbers
    // exceed 64 bits and differ in length, so neither an integer conversion nor a plain text
    // comparison would order them: as text, "9..." sorts after "1...".
    const Case cases[] = {
        // Only "stem-vN.qzp" with N whole is a version of stem, and only a smaller N is older.
        {"halo-v3.qzp", {"halo-v1.qzp", "halo-v02.qzp"},
         {"halo.qzp", "halo-v1.png", "halo-v1.QZP", "halo-v3.qzp", "halo-v2-lite.qzp", "halo-v4.qzp", "halo-vx.qzp",
          "-v1.qzp", "halo-v1.qzp.tmp-12"}},
        {"my-voice-v2.qzp", {"my-voice-v1.qzp"}, {"my-video-v1.qzp", "my-voice-very-v1.qzp", "my-voice-v2.qzp"}},
        {"pack-v1-voice.qzp", {}, {"pack-v1-video.qzp", "pack-v0-voice.qzp"}},
        {"big-v100000000000000000001.qzp", {"big-v99999999999999999999.qzp"}, {"big-v100000000000000000002.qzp"}},
        {"plain.qzp", {}, {"plain-1.qzp", "plain-v1.qzp", "plain.qzp"}},
    };
    for (const auto& c : cases) {
        // Starts each row with an empty cache, as the files kept in one row would otherwise still
        // lie there in the next.
        std::filesystem::remove_all(cache());
        for (auto* n : c.removed) pagetest::writeText(cache() / n, "x");
        for (auto* n : c.kept) pagetest::writeText(cache() / n, "x");
        PageStore::prune(cache(), c.keep);
        for (auto* n : c.removed) EXPECT_FALSE(std::filesystem::exists(cache() / n)) << c.keep << " " << n;
        for (auto* n : c.kept) EXPECT_TRUE(std::filesystem::exists(cache() / n)) << c.keep << " " << n;
    }
    PageStore::prune(fp.dir / "missing", "a-v1.qzp");  // nothing to list: nothing happens
}

}  // namespace
