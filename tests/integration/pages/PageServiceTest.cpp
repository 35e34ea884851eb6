// The page store against a real HTTPS companion service on 127.0.0.1: the signed
// manifest, the download and its refusals, extra files and packages behind the pass.
#include "CompanionService.h"
#include "ai/AIBridge.h"
#include "base/Defaults.h"
#include "base/Http.h"
#include "fakes/FakeSecretStore.h"
#include "fixtures/PageSigner.h"
#include "pages/PageStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace wenmar;
using pages::PageStore;
using pagetest::CompanionService;

namespace {

// A file that cannot be opened reads as empty, so callers can poll for one that does not exist
// yet. Binary mode keeps the bytes comparable with what was served.
std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own service, temporary folder, settings and signing key. The page store keeps
// state outside the fixture, so it is reset both before and after a test.
class PageService : public ::testing::Test {
protected:
    void SetUp() override {
        service = CompanionService::start();
        ASSERT_TRUE(service) << "the test service did not start";
        setenv("WENMAR_CA_BUNDLE", pagetest::ServiceCertificate::get().cert.c_str(), 1);
        setenv("XDG_DATA_HOME", (fp.dir / "data").c_str(), 1);
        // The address holds the port, which is known only once the service has started.
        setenv("WENMAR_SERVICE_BASE", service->base().c_str(), 1);
        setenv("WENMAR_PAGE_KEY", signer.publicKey().c_str(), 1);
        std::filesystem::create_directories(root);
        http = std::make_unique<base::Http>();
        // The platform's members are filled in before the store is given the platform below.
        fp.platform.http = http.get();
        fp.platform.secrets = &secrets;
        openDefaults();
        PageStore::use(&fp.platform);
        PageStore::resetRun();
    }
    void TearDown() override {
        // The bridge and the store refer to the fixture's platform, so both let go of it before
        // the members are destroyed.
        ai::AIBridge::shared.reset();
        PageStore::resetRun();
        PageStore::use(nullptr);
    }

    void openDefaults() {
        // The platform's pointer is cleared before the object goes, and the old object is gone
        // before the new one opens the same file. So no pointer dangles and no two objects share
        // the file.
        fp.platform.defaults = nullptr;
        defaults.reset();
        defaults = std::make_unique<base::Defaults>(fp.dir / "config" / "defaults.json", 3600);
        fp.platform.defaults = defaults.get();
    }
    // A new process: nothing of this run survives but the files.
    void newRun() {
        openDefaults();
        PageStore::resetRun();
    }

    // Runs the main loop (virtual time) until pred holds; false after 20 s of real time.
    template <class Pred>
    bool until(Pred pred) {
        for (int i = 0; i < 2000; ++i) {
            fp.loop.drain();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Runs the check against the service's manifest to its end and returns what it
    // printed. A check that prints nothing ends with the manifest's answer.
    std::string runCheck(const std::string& manifest, bool silent = false) {
        service->setManifest(manifest);
        auto out = fp.dir / "stdout.txt";
        // Text still in the buffer belongs to the old target and must leave before descriptor 1 is
        // switched. The flush after the check does the same for the file.
        std::fflush(stdout);
        // Keeps the real standard output open under another number, so that it can be put back at
        // the end. Redirecting the descriptor catches output however it is written.
        int saved = dup(1);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        size_t before = service->seen().size();
        PageStore::check(root);
        // The loop's time is virtual, so a timer due within six seconds fires now without a real
        // wait.
        fp.loop.advance(6.0);
        if (silent) {
            // With no line to wait for, a new request is the sign that the check has run. The
            // pause after it leaves time for output that should not come.
            until([&] { return service->seen().size() > before; });
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            // Waits for a complete line, so that a half-written one is not taken for the result.
            until([&] { return readText(out).find('\n') != std::string::npos; });
        }
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return readText(out);
    }

    std::filesystem::path store() const { return fp.dir / "data" / "wenmar-page"; }

    fakes::FakePlatform fp;
    fakes::FakeSecretStore secrets;
    std::unique_ptr<CompanionService> service;
    std::unique_ptr<base::Http> http;
    std::unique_ptr<base::Defaults> defaults;
    // Its public key is the one the store is told to accept in SetUp.
    pagetest::PageSigner signer;
    // Initializers run in the order of declaration: this one needs fp from above, and the digest
    // below needs the page.
    std::filesystem::path root = fp.dir / "web";
    std::string page = "<!doctype html><title>v7</title>" + std::string(3000, '.');
    std::string sha = PageStore::hex(page);
};

TEST_F(PageService, DownloadedPageIsServedThenGivenUpAfterTwoSilentRuns) {
    service->setPage(page);
    std::string said = runCheck(signer.manifest(7, sha, static_cast<long long>(page.size())).dump());
    EXPECT_EQ(said, "[page] 新页面 7 已下载，下次启动生效\n");
    auto seen = service->seen();
    // Exactly two requests: the manifest, then the page it names.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/app-page.json");
    EXPECT_EQ(seen[0].cacheControl, "no-cache");
    EXPECT_EQ(seen[1].path, "/app-page.txt");
    // The first 12 digits of the digest go into the address, so a page with other content has
    // another address.
    EXPECT_EQ(seen[1].query, "v=" + sha.substr(0, 12));
    EXPECT_EQ(readText(store() / ("page-" + sha + ".html")), page);

    // Each turn stands for a start in which the page is served but nothing reports that it came
    // up. Two such starts are tolerated.
    for (int run = 1; run <= 2; ++run) {
        newRun();
        auto served = PageStore::activePage(root);
        ASSERT_TRUE(served) << "run " << run;
        EXPECT_EQ(served->str(), page);
    }
    newRun();
    EXPECT_FALSE(PageStore::activePage(root)) << "the third silent run rolls back";
    // The digest is noted as bad, which is what keeps the same content from coming back below.
    EXPECT_EQ(defaults->string(PageStore::kBad), sha);

    // The same page offered again is not downloaded again.
    size_t pages = service->count("/app-page.txt");
    // The version rises to 8 but the digest is the same, so the refusal has to go by content, not
    // by version number.
    EXPECT_EQ(runCheck(signer.manifest(8, sha, static_cast<long long>(page.size())).dump(), true), "");
    EXPECT_EQ(service->count("/app-page.txt"), pages);
}

TEST_F(PageService, RefusalsStoreNothing) {
    const std::string sigLine = "[page] 签名不对，不采用\n";
    const std::string mismatch = "[page] 下载的页面和清单对不上，不采用\n";
    auto size = static_cast<long long>(page.size());
    struct Case {
        const char* what;
        std::string manifest, body;
        CompanionService::PageMode mode;
        std::string said;
    };
    // One defect per case. The forged manifest is correct in itself but signed with a fresh key.
    // "Wrong size" announces 3031 bytes for a page of 3032, while "longer than its size" announces
    // 3032 and sends five more.
    const Case cases[] = {
        {"forged signature", pagetest::PageSigner().manifest(7, sha, size).dump(), page,
         CompanionService::PageMode::Whole, sigLine},
        {"wrong size", signer.manifest(7, sha, size - 1).dump(), page, CompanionService::PageMode::Whole, mismatch},
        {"longer than its size", signer.manifest(7, sha, size).dump(), page + "extra",
         CompanionService::PageMode::Whole, mismatch},
        {"wrong digest", signer.manifest(7, PageStore::hex("other"), size).dump(), page,
         CompanionService::PageMode::Whole, mismatch},
        {"cut short", signer.manifest(7, sha, size).dump(), page, CompanionService::PageMode::CutShort, mismatch},
    };
    for (const auto& c : cases) {
        // Starts each case as a new run, so that the check before it has no influence.
        PageStore::resetRun();
        service->setPage(c.body, c.mode);
        EXPECT_EQ(runCheck(c.manifest), c.said) << c.what;
        // Neither the digest nor the version may be stored, or a later start could look for a page
        // that was refused.
        EXPECT_FALSE(defaults->object(PageStore::kSha)) << c.what;
        EXPECT_FALSE(defaults->object(PageStore::kVersion)) << c.what;
        std::error_code ec;
        size_t files = 0;
        // The store folder may not exist after a refusal. The error code form then ends the loop
        // at once with a count of 0 instead of throwing.
        for (auto it = std::filesystem::directory_iterator(store(), ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().rfind("page-", 0) == 0) ++files;
        EXPECT_EQ(files, 0u) << c.what;
    }
}

// Starts from the state that a finished download leaves behind: the page file, its version and its
// digest, written directly without asking the service.
class ExtraFiles : public PageService {
protected:
    void SetUp() override {
        PageService::SetUp();
        // A fatal assertion in the base leaves only that function, so without this check the setup
        // would go on with no service.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(store());
        std::ofstream(store() / ("page-" + sha + ".html"), std::ios::binary) << page;
        defaults->set(PageStore::kVersion, 7);
        defaults->set(PageStore::kSha, sha);
        ASSERT_TRUE(PageStore::activePage(root));
    }
    std::optional<base::Bytes> fetch(const std::string& name) {
        // Tells an answer of "no file" from no answer at all, since both leave the result empty.
        bool called = false;
        std::optional<base::Bytes> got;
        PageStore::extra(name, [&](std::optional<base::Bytes> b) {
            called = true;
            got = std::move(b);
        });
        EXPECT_TRUE(until([&] { return called; })) << name;
        return got;
    }
};

TEST_F(ExtraFiles, FetchedOnceThenServedFromTheCache) {
    service->setFile("/bg-2.webp", "webp-bytes");
    auto first = fetch("bg-2.webp");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->str(), "webp-bytes");
    auto second = fetch("bg-2.webp");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->str(), "webp-bytes");
    // Two fetches but one request: the second came from the stored copy.
    EXPECT_EQ(service->count("/bg-2.webp"), 1u);
    EXPECT_EQ(readText(store() / "files" / "bg-2.webp"), "webp-bytes");
    EXPECT_FALSE(fetch("missing.png")) << "a 404 is no file";
}

TEST_F(ExtraFiles, PackageBehindThePass) {
    auto bridge = std::make_shared<ai::AIBridge>(fp.platform);
    bridge->saveKey("reg-token", "wenmar");
    ai::AIBridge::shared = bridge;
    service->setFile("/m/halo-v2.qzp", "package-2");
    service->setFile("/m/halo-v9.qzp", "package-9");
    std::filesystem::create_directories(store() / "files");
    // An older version of the same package, put there to see whether fetching version 2 removes
    // it.
    std::ofstream(store() / "files" / "halo-v1.qzp") << "package-1";

    auto got = fetch("halo-v2.qzp");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->str(), "package-2");
    auto seen = service->seen();
    // The pass is bought first with the key as bearer token, then shown as a cookie for the
    // package.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/asset");
    EXPECT_EQ(seen[0].authorization, "Bearer reg-token");
    EXPECT_EQ(seen[1].path, "/m/halo-v2.qzp");
    EXPECT_EQ(seen[1].cookie, CompanionService::kPass);
    EXPECT_FALSE(std::filesystem::exists(store() / "files" / "halo-v1.qzp"));

    // A redirect of a package request is not followed: the pass stays with this address.
    EXPECT_FALSE(fetch("moved-v3.qzp"));
    // The target exists and the pass would open it, so a followed redirect would have succeeded
    // and been counted here.
    EXPECT_EQ(service->count("/m/halo-v9.qzp"), 0u);
    EXPECT_EQ(service->count("/asset"), 1u) << "the pass is used again";
}

}  // namespace
