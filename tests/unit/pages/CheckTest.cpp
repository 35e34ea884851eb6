// The manifest check and the page download, on a fake HTTP client in virtual time.
#include "PagesFixture.h"

using namespace wenmar;
using base::Json;
using pages::PageStore;
using pagetest::PagesFixture;

namespace {

// The tests compare the whole captured output with this text, line end included, so a second
// message or a stray print fails them too.
const std::string kSigBad = "[page] 签名不对，不采用\n";
const std::string kMismatch = "[page] 下载的页面和清单对不上，不采用\n";

// Tests run one check in two steps: manifest() answers request 0, then answerPage() answers
// request 1. Tests that loop over cases put a fresh local FakeHttp into fp.platform.http each
// round, so the request indexes start at 0 again. They set the pointer back to http afterwards,
// because local is gone once its round ends.
class Check : public PagesFixture {
protected:
    // The length counts: most manifests here state size 2000, and the tag's 15 characters plus
    // 1985 make exactly that.
    std::string page = "<!doctype html>" + std::string(1985, 'p');  // 2000 bytes
    // Must stay below page: members are initialised in the order they are declared, and this one
    // hashes page.
    std::string sha = PageStore::hex(page);

    // Starts the check, lets its six seconds pass and answers the manifest with json.
    // Returns what was printed.
    std::string manifest(const Json& json, int status = 200) { return manifestText(json.dump(), status); }
    // Takes raw text so that a test can also send an answer that is no manifest object. Everything
    // from the start of the check to the manifest's answer is captured, and nothing is captured
    // after it returns.
    std::string manifestText(const std::string& text, int status = 200) {
        ::testing::internal::CaptureStdout();
        PageStore::check(root);
        fp.loop.advance(6.0);
        // Taken from the platform and not from the http member, so the helper also works while a
        // test has a local client in place. The cast holds only as long as that client is a
        // FakeHttp.
        auto* h = static_cast<fakes::FakeHttp*>(fp.platform.http);
        // Without a request there is no index 0 to answer. The helper then returns what was
        // printed, and the caller notices the missing request by its count.
        if (!h->requests().empty()) {
            base::HttpResponse r;
            r.status = status;
            r.body = text;
            h->answer(0, r);
        }
        return ::testing::internal::GetCapturedStdout();
    }
    // Answers the page request; returns what was printed.
    std::string answerPage(const std::string& body, int status = 200) {
        ::testing::internal::CaptureStdout();
        base::HttpResponse r;
        r.status = status;
        r.body = body;
        // Request 0 is the manifest, so call this only once downloads() has held. It goes to the
        // http member and therefore does not serve tests that use a local client.
        http.answer(1, r);
        return ::testing::internal::GetCapturedStdout();
    }
    // Exactly two means the manifest and the page. It looks at the http member only; tests with a
    // local client count that client's requests themselves.
    bool downloads() const { return http.requests().size() == 2; }
};

TEST_F(Check, AsksForTheManifestSixSecondsLaterWithoutCache) {
    PageStore::check(root);
    // Stops just short of the delay; the 0.1 below completes the six seconds, which pins the
    // moment from both sides.
    fp.loop.advance(5.9);
    EXPECT_TRUE(http.requests().empty());
    fp.loop.advance(0.1);
    ASSERT_EQ(http.requests().size(), 1u);
    auto r = http.requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, std::string(kBase) + "/app-page.json");
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-cache"}}));
    EXPECT_EQ(r.timeout, 20);
    EXPECT_EQ(r.minRate, 32 * 1024) << "bounded by its length, not by the time-out";
    EXPECT_EQ(r.redirects, base::HttpRequest::Redirects::HttpsOnly);
    fp.loop.advance(100);
    EXPECT_EQ(http.requests().size(), 1u) << "one check per launch";
}

TEST_F(Check, NoCheckWithoutAUsableKeyOrAddress) {
    // A null key stands for the signer's real public key, so those rows fail by their address
    // alone, while the first three fail by their key alone.
    const std::pair<const char*, const char*> cases[] = {
        {"", kBase},                                              // no key
        {"AAAA", kBase},                                          // 3 bytes
        {" " "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", kBase},  // not strict base64
        {nullptr, ""},                                            // no service address
        {nullptr, "http://svc.test"},                             // not HTTPS
        {nullptr, "https://svc test"},                            // not a URL
    };
    for (const auto& [key, base] : cases) {
        // Both variables are set in every round, so no row inherits from the one before. The
        // fixture's SetUp sets them again for the next test.
        setenv("WENMAR_PAGE_KEY", key ? key : signer.publicKey().c_str(), 1);
        setenv("WENMAR_SERVICE_BASE", base, 1);
        PageStore::check(root);
        // No timer means the check gave up before scheduling anything, so no time has to pass
        // here. A timer left by an earlier row would fail the later ones too.
        EXPECT_EQ(fp.loop.pendingTimers(), 0u) << (key ? key : "key") << " " << base;
    }
}

// Each manifest is properly signed for its own numbers, so only the version, size and shell rules
// decide whether the page is requested.
TEST_F(Check, GateAndBounds) {
    struct Case {
        const char* what;
        // Empty means the key is absent from the defaults, which is not the same as a stored 0.
        std::optional<long long> storedVersion;
        bool storedSha;
        const char* folder;  // page-version.txt, or nullptr
        // size is only what the manifest claims. The page request is never answered here, so it
        // need not fit the real page.
        long long v, size, shell;
        bool downloads;
    };
    // v must exceed the larger of the stored and the folder's version: with 3 stored and 5 in the
    // folder, v 5 is refused. A stored version counts only with its sha, so 9 without one lets v 1
    // through. A folder version of -3 acts like 0: v 0 is refused, v 1 taken. Size must lie
    // strictly between 1000 and 20 000 000, and shell may be at most 2.
    const Case cases[] = {
        {"size 1000", {}, false, nullptr, 1, 1000, 2, false},
        {"size 1001", {}, false, nullptr, 1, 1001, 2, true},
        {"size 19 999 999", {}, false, nullptr, 1, 19999999, 2, true},
        {"size 20 000 000", {}, false, nullptr, 1, 20000000, 2, false},
        {"shell 3", {}, false, nullptr, 1, 2000, 3, false},
        {"shell 0", {}, false, nullptr, 1, 2000, 0, true},
        {"shell -4", {}, false, nullptr, 1, 2000, -4, true},
        {"v equal to the stored", 7, true, nullptr, 7, 2000, 2, false},
        {"v one above the stored", 7, true, nullptr, 8, 2000, 2, true},
        {"stored below the folder", 3, true, "5", 5, 2000, 2, false},
        {"folder 5, v 5", {}, false, "5", 5, 2000, 2, false},
        {"folder 5, v 6", {}, false, "5", 6, 2000, 2, true},
        {"stored version without sha", 9, false, nullptr, 1, 2000, 2, true},
        {"folder -3, v 1", {}, false, "-3", 1, 2000, 2, true},
        {"folder -3, v 0", {}, false, "-3", 0, 2000, 2, false},
        {"nothing, v -1", {}, false, nullptr, -1, 2000, 2, false},
    };
    for (const auto& c : cases) {
        fakes::FakeHttp local;
        fp.platform.http = &local;
        // The defaults outlive a round. A version 7 with its sha left from one row would block the
        // later rows that offer v 1.
        for (auto key : {PageStore::kVersion, PageStore::kSha}) defaults->remove(key);
        if (c.storedVersion) defaults->set(PageStore::kVersion, *c.storedVersion);
        if (c.storedSha) defaults->set(PageStore::kSha, "0123");
        std::filesystem::remove(root / "page-version.txt");
        if (c.folder) pagetest::writeText(root / "page-version.txt", c.folder);

        ::testing::internal::CaptureStdout();
        PageStore::check(root);
        fp.loop.advance(6.0);
        // The manifest is asked for in the refused rows as well; the gate acts on its content, not
        // before the request.
        ASSERT_EQ(local.requests().size(), 1u) << c.what;
        base::HttpResponse r;
        r.status = 200;
        r.body = signer.manifest(c.v, sha, c.size, c.shell).dump();
        local.answer(0, r);
        // Silent in both outcomes: a version that is not newer is no error, and a started download
        // prints nothing until its answer arrives.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(local.requests().size(), c.downloads ? 2u : 1u) << c.what;
    }
    fp.platform.http = &http;
}

TEST_F(Check, MembersThatEndTheCheckSilently) {
    Json good = signer.manifest(7, sha, 2000);
    // Changes one member but keeps the old signature, which then no longer fits. The expected
    // output is still empty and not kSigBad, so the members' form has to be checked before the
    // signature.
    auto with = [&](const char* key, Json value) {
        Json m = good;
        m[key] = std::move(value);
        return m;
    };
    auto without = [&](const char* key) {
        Json m = good;
        m.erase(key);
        return m;
    };
    // Each is signed over what the app would check, so only the member itself fails.
    auto signedSha = [&](const std::string& s) { return signer.manifest(7, s, 2000); };
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold exactly. The two
    // sha rows carry a valid signature, so only the rule of 64 hex digits can stop them.
    const std::pair<const char*, Json> cases[] = {
        {"v missing", without("v")},
        {"v a fraction", with("v", 7.5)},
        {"v a boolean", with("v", true)},
        {"v a text", with("v", "7")},
        {"v beyond 2^53", with("v", 9007199254740993LL)},
        {"size a text", with("size", "2000")},
        {"shell missing", without("shell")},
        {"sha a number", with("sha", 12)},
        {"sig missing", without("sig")},
        {"sig not base64", with("sig", good["sig"].get<std::string>() + "\n")},
        {"sha of 63", signedSha(sha.substr(0, 63))},
        {"sha with g", signedSha("g" + sha.substr(1))},
        {"an array", Json::array({good})},
        // Beyond the signed range: read as a signed number it would be -1, which this
        // signature covers.
        {"shell beyond 2^64-1", [&] {
             Json m = good;
             // Wrapped to a signed 64-bit number this becomes -1. GateAndBounds shows that
             // negative shells pass, and the signature below fits -1, so a wrapping read would
             // start a download and fail the count.
             m["shell"] = UINT64_MAX;
             m["sig"] = signer.sign("7|" + sha + "|2000|-1");
             return m;
         }()},
    };
    for (const auto& [what, m] : cases) {
        fakes::FakeHttp local;
        fp.platform.http = &local;
        ::testing::internal::CaptureStdout();
        PageStore::check(root);
        fp.loop.advance(6.0);
        base::HttpResponse r;
        r.status = 200;
        r.body = m.dump();
        local.answer(0, r);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << what;
        EXPECT_EQ(local.requests().size(), 1u) << what;
    }
    fp.platform.http = &http;
}

TEST_F(Check, IntegralFloatsCountAsNumbers) {
    Json m = signer.manifest(7, sha, 2000);
    // Replaced after signing. The signature covers the plain forms 7 and 2000, so the check has to
    // turn 7.0 and 2000.0 into whole numbers before it builds the signed text.
    m["v"] = 7.0;
    m["size"] = 2000.0;
    EXPECT_EQ(manifest(m), "");
    EXPECT_TRUE(downloads());
}

TEST_F(Check, SignatureOverAnotherTextIsRefusedAloud) {
    std::string sig = signer.sign("7|" + sha + "|2000|2");
    // Each signature is genuine for its own text or key, so a refusal comes from the comparison
    // and not from a malformed value. The signed text is v|sha|size|shell, with no spaces and no
    // line end.
    const std::pair<const char*, std::string> texts[] = {
        {"reordered", signer.sign(sha + "|7|2000|2")},
        {"spaced", signer.sign("7 | " + sha + " | 2000 | 2")},
        {"with a line end", signer.sign("7|" + sha + "|2000|2\n")},
        {"another key", pagetest::PageSigner().sign("7|" + sha + "|2000|2")},
    };
    for (const auto& [what, s] : texts) {
        fakes::FakeHttp local;
        fp.platform.http = &local;
        // Built by hand because signer.manifest would supply a fitting signature.
        Json m = {{"v", 7}, {"sha", sha}, {"size", 2000}, {"shell", 2}, {"sig", s}};
        ::testing::internal::CaptureStdout();
        PageStore::check(root);
        fp.loop.advance(6.0);
        base::HttpResponse r;
        r.status = 200;
        r.body = m.dump();
        local.answer(0, r);
        // Unlike a malformed member, a well-formed manifest whose signature fails is reported.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), kSigBad) << what;
        EXPECT_EQ(local.requests().size(), 1u) << what;
    }
    fp.platform.http = &http;
}

TEST_F(Check, DownloadsStoresAndAnnounces) {
    // Sets out what the clean-up after a download may and may not touch: page-old.html has to go,
    // while the files folder, notes.txt and the trial key stay.
    std::filesystem::create_directories(store() / "files");
    pagetest::writeText(store() / "files" / "kept.png", "png");
    pagetest::writeText(store() / "page-old.html", "old");
    pagetest::writeText(store() / "notes.txt", "other");
    defaults->set(PageStore::kTry, "something");

    EXPECT_EQ(manifest(signer.manifest(7, sha, 2000)), "");
    ASSERT_TRUE(downloads());
    auto r = http.requests()[1];
    // The address carries the first 12 digits of the hash, so it changes with the content of the
    // page.
    EXPECT_EQ(r.url, std::string(kBase) + "/app-page.txt?v=" + sha.substr(0, 12));
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-cache"}}));
    EXPECT_EQ(r.timeout, 60);
    EXPECT_EQ(r.minRate, 32 * 1024);
    EXPECT_EQ(r.maxBody, 2000u) << "a longer answer is cut off, not held";

    EXPECT_EQ(answerPage(page), "[page] 新页面 7 已下载，下次启动生效\n");
    EXPECT_EQ(pagetest::readText(store() / ("page-" + sha + ".html")), page);
    EXPECT_EQ(defaults->object(PageStore::kVersion), Json(7));
    EXPECT_EQ(defaults->string(PageStore::kSha), sha);
    // The fixture's defaults write by themselves only after 3600 seconds. The keys can be on disk
    // here only because the store flushed them.
    EXPECT_EQ(onDisk()[PageStore::kSha], sha) << "the keys are on disk once the older page is gone";
    EXPECT_EQ(onDisk()[PageStore::kVersion], 7);
    EXPECT_EQ(defaults->string(PageStore::kTry), "something") << "the trial keys are not touched";
    EXPECT_FALSE(std::filesystem::exists(store() / "page-old.html"));
    EXPECT_EQ(pagetest::readText(store() / "files" / "kept.png"), "png");
    EXPECT_TRUE(std::filesystem::exists(store() / "notes.txt"));

    // The next load of the start page serves it.
    auto served = PageStore::activePage(root);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->str(), page);
}

TEST_F(Check, OlderPagesStayWhenTheKeysCannotBeSaved) {
    pagetest::writeText(store() / "page-old.html", "old");
    // A plain file where a folder is needed: defaults.json cannot be created below it, so every
    // save of these defaults fails.
    pagetest::writeText(fp.dir / "plain", "");
    base::Defaults unsaved(fp.dir / "plain" / "defaults.json", 3600);
    fp.platform.defaults = &unsaved;
    EXPECT_EQ(manifest(signer.manifest(7, sha, 2000)), "");
    ASSERT_TRUE(downloads());
    EXPECT_EQ(answerPage(page), "") << "not announced: nothing is recorded on disk";
    // The old page may go only after the new keys are saved. In the other order, a failed save
    // would leave the disk's record pointing at a deleted page.
    EXPECT_EQ(pagetest::readText(store() / "page-old.html"), "old");
    // unsaved ends with this function, before TearDown runs, so the platform must not keep its
    // address.
    fp.platform.defaults = defaults.get();
}

TEST_F(Check, PageThatDoesNotMatchIsRefusedAloud) {
    struct Case {
        const char* what;
        std::string body;
        int status;
        bool failed;
    };
    // The changed page keeps its 2000 bytes, so only the hash can tell it apart. The 203 row sends
    // the right page, so only the status can refuse it.
    const Case cases[] = {
        {"one byte short", page.substr(0, 1999), 200, false},
        {"one byte changed", page.substr(0, 1999) + "q", 200, false},
        {"status 203", page, 203, false},
        {"cut off in transfer", page.substr(0, 1000), 200, true},
    };
    for (const auto& c : cases) {
        fakes::FakeHttp local;
        fp.platform.http = &local;
        ::testing::internal::CaptureStdout();
        PageStore::check(root);
        fp.loop.advance(6.0);
        base::HttpResponse m;
        m.status = 200;
        m.body = signer.manifest(7, sha, 2000).dump();
        local.answer(0, m);
        ASSERT_EQ(local.requests().size(), 2u) << c.what;
        base::HttpResponse r;
        r.status = c.status;
        r.body = c.body;
        // Status 200 stays beside the error: a transfer can break after its headers have come in.
        if (c.failed) r.error = base::HttpError{base::HttpError::Kind::Failed, "transfer closed"};
        local.answer(1, r);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), kMismatch) << c.what;
        EXPECT_FALSE(std::filesystem::exists(store() / ("page-" + sha + ".html"))) << c.what;
        // The rounds depend on this as well. The defaults are not cleared between them, so a
        // recorded version 7 would stop the next round at the gate.
        EXPECT_FALSE(defaults->object(PageStore::kVersion)) << c.what;
        EXPECT_FALSE(defaults->object(PageStore::kSha)) << c.what;
    }
    fp.platform.http = &http;
}

// The manifest accepts capital hex digits, and the signature covers them as written.
// PageStore::hex gives lower case, so the comparison with the downloaded page fails.
TEST_F(Check, UpperCaseShaIsDownloadedThenRefused) {
    std::string upper = sha;
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(manifest(signer.manifest(7, upper, 2000)), "");
    ASSERT_TRUE(downloads());
    EXPECT_EQ(http.requests()[1].url, std::string(kBase) + "/app-page.txt?v=" + upper.substr(0, 12));
    EXPECT_EQ(answerPage(page), kMismatch);
}

TEST_F(Check, PageOnceGivenUpIsNotDownloadedAgain) {
    // kBad holds the hash of a page that was given up. It blocks by content, so offering the same
    // page under the higher version 70 does not bring it back.
    defaults->set(PageStore::kBad, sha);
    EXPECT_EQ(manifest(signer.manifest(70, sha, 2000)), "");
    EXPECT_FALSE(downloads());
}

TEST_F(Check, FailedManifestAnswersEndSilently) {
    // The body is a valid, signed manifest, so the status alone ends the check.
    EXPECT_EQ(manifest(signer.manifest(7, sha, 2000), 304), "");
    EXPECT_FALSE(downloads());
    // http already holds the request answered above; a new client makes the second check's
    // manifest index 0 again.
    fakes::FakeHttp local;
    fp.platform.http = &local;
    // The brackets balance, so this is well-formed JSON and not a syntax error.
    EXPECT_EQ(manifestText(std::string(100, '[') + std::string(100, ']')), "") << "deep nesting";
    EXPECT_EQ(local.requests().size(), 1u);
    fp.platform.http = &http;
}

}  // namespace
