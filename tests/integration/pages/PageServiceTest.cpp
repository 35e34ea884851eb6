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
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace wenmar;
using pages::PageStore;
using pagetest::CompanionService;

namespace {

// A file that does not exist reads as an empty string, so callers can poll for output before it is
// there.
std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A run of the app in a process of its own, its standard output on a pipe, so that it
// can be killed at any moment, as a crash or a power cut would end it.
class Child {
public:
    // Runs body in a forked copy of the test. If body returns, _exit ends the copy without
    // destructors or exit handlers, so the fixture's teardown does not run twice.
    template <class F>
    explicit Child(F body) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // Text still buffered here would be copied by fork and could be printed by both processes.
        std::fflush(stdout);
        // Only the calling thread goes on in the child. The test service keeps running in the
        // parent, and the child reaches it over the socket like any client.
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            close(fds[1]);
            body();
            _exit(0);
        }
        // While the parent held the write end, read() would see no end of file after the child's
        // death, and waitFor would sit until its deadline.
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        // An ASSERT that leaves the test early still ends the child here.
        kill();
        if (out_ >= 0) close(out_);
    }
    // Reads its output until it holds text (true), or for seconds at most.
    bool waitFor(const std::string& text, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (said_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            // Covers both a poll that ran out and one broken off by a signal; the deadline is
            // checked again at the top of the loop.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            // End of file: the child is gone without having said it.
            if (n <= 0) return false;
            // Collected over all reads and calls, so text split between two reads is found, and
            // text already read counts for a later call.
            said_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // After this the process is truly gone, so the test can read its files without racing it.
        // Clearing pid_ makes a second kill() do nothing and keeps the signal from hitting a
        // process that got the same id later.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool started() const { return pid_ > 0 && out_ >= 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string said_;
};

// Each test gets its own service, data folder and signing key. The store is reached through static
// functions, so what it keeps is reset both before and after a test.
class PageService : public ::testing::Test {
protected:
    void SetUp() override {
        service = CompanionService::start();
        ASSERT_TRUE(service) << "the test service did not start";
        // The environment is in place before the client is made and the store is used: the
        // certificate to accept, the data folder, the service's address and the public key that
        // manifests are checked against.
        setenv("WENMAR_CA_BUNDLE", pagetest::ServiceCertificate::get().cert.c_str(), 1);
        setenv("XDG_DATA_HOME", (fp.dir / "data").c_str(), 1);
        setenv("WENMAR_SERVICE_BASE", service->base().c_str(), 1);
        setenv("WENMAR_PAGE_KEY", signer.publicKey().c_str(), 1);
        std::filesystem::create_directories(root);
        http = std::make_unique<base::Http>();
        fp.platform.http = http.get();
        fp.platform.secrets = &secrets;
        openDefaults();
        PageStore::use(&fp.platform);
        PageStore::resetRun();
    }
    void TearDown() override {
        // The bridge is shared through a static pointer and would otherwise reach into the next
        // test.
        ai::AIBridge::shared.reset();
        PageStore::resetRun();
        // The store lets go of the platform before the fixture's members are destroyed.
        PageStore::use(nullptr);
    }

    void openDefaults() {
        // The platform's pointer is cleared and the old object destroyed before the same file is
        // opened again, so at no time do two of them hold it or does the platform point at a dead
        // one.
        fp.platform.defaults = nullptr;
        defaults.reset();
        defaults = std::make_unique<base::Defaults>(fp.dir / "config" / "defaults.json", 3600);
        fp.platform.defaults = defaults.get();
    }
    // A new process: nothing of this run survives but the files.
    void newRun() {
        // The HTTP client is kept; a test that wants a new one replaces it first.
        openDefaults();
        PageStore::resetRun();
    }

    // Runs the main loop (virtual time) until pred holds; false after 20 s of real time.
    template <class Pred>
    bool until(Pred pred) {
        // 2000 rounds of 10 ms. The loop is drained before each look at pred, as callbacks that
        // pred waits for run on this thread.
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
        // Empties the buffer while descriptor 1 still leads to the real output, so that older text
        // does not land in the file.
        std::fflush(stdout);
        int saved = dup(1);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        // Taken before the check starts: the service keeps the requests of earlier checks, so only
        // growth tells of a new one.
        size_t before = service->seen().size();
        PageStore::check(root);
        // Virtual time, so this costs no six seconds of waiting.
        fp.loop.advance(6.0);
        if (silent) {
            until([&] { return service->seen().size() > before; });
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            // Waits for the line end, so that the message is read whole.
            until([&] { return readText(out).find('\n') != std::string::npos; });
        }
        // Has to come before the descriptor is put back, or the rest of the buffer would go to the
        // real output and be missing from the result.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return readText(out);
    }

    std::filesystem::path store() const { return fp.dir / "data" / "wenmar-page"; }

    // Declared first, so that it is destroyed last, after the client and the defaults whose raw
    // pointers it holds.
    fakes::FakePlatform fp;
    fakes::FakeSecretStore secrets;
    std::unique_ptr<CompanionService> service;
    std::unique_ptr<base::Http> http;
    std::unique_ptr<base::Defaults> defaults;
    pagetest::PageSigner signer;
    std::filesystem::path root = fp.dir / "web";
    std::string page = "<!doctype html><title>v7</title>" + std::string(3000, '.');
    // Computed from page, so it has to stay declared after it.
    std::string sha = PageStore::hex(page);
};

TEST_F(PageService, DownloadedPageIsServedThenGivenUpAfterTwoSilentRuns) {
    service->setPage(page);
    std::string said = runCheck(signer.manifest(7, sha, static_cast<long long>(page.size())).dump());
    EXPECT_EQ(said, "[page] 新页面 7 已下载，下次启动生效\n");
    auto seen = service->seen();
    // Exactly two requests, the manifest and then the page; the page's query carries the first 12
    // digits of its digest.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/app-page.json");
    EXPECT_EQ(seen[0].cacheControl, "no-cache");
    EXPECT_EQ(seen[1].path, "/app-page.txt");
    EXPECT_EQ(seen[1].query, "v=" + sha.substr(0, 12));
    EXPECT_EQ(readText(store() / ("page-" + sha + ".html")), page);

    // Neither run calls confirm(), so both count as silent. They still get the page; it is the
    // third start that gives it up and notes its digest as bad.
    for (int run = 1; run <= 2; ++run) {
        newRun();
        auto served = PageStore::activePage(root);
        ASSERT_TRUE(served) << "run " << run;
        EXPECT_EQ(served->str(), page);
    }
    newRun();
    EXPECT_FALSE(PageStore::activePage(root)) << "the third silent run rolls back";
    EXPECT_EQ(defaults->string(PageStore::kBad), sha);

    // The same page offered again is not downloaded again.
    size_t pages = service->count("/app-page.txt");
    // Version 8 with the digest of version 7: the refusal goes by the page's content, not by its
    // number.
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
    // The forged case is signed by a second PageSigner, well formed but made with another key than
    // the one in WENMAR_PAGE_KEY. The other manifests are signed properly, so there it is the
    // downloaded bytes that do not fit: size - 1 declares one byte less than is sent, and "extra"
    // adds five.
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
        // Lets the check run again within the same test, as if in a new run.
        PageStore::resetRun();
        service->setPage(c.body, c.mode);
        EXPECT_EQ(runCheck(c.manifest), c.said) << c.what;
        EXPECT_FALSE(defaults->object(PageStore::kSha)) << c.what;
        EXPECT_FALSE(defaults->object(PageStore::kVersion)) << c.what;
        // The store's folder may not exist when nothing was stored; the error code then skips the
        // loop and the count stays 0.
        std::error_code ec;
        size_t files = 0;
        for (auto it = std::filesystem::directory_iterator(store(), ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().rfind("page-", 0) == 0) ++files;
        EXPECT_EQ(files, 0u) << c.what;
    }
}

// Killed the moment the download is announced: the next start serves the new page,
// whatever the defaults' writer had not yet saved.
TEST_F(PageService, KillAtTheAnnouncementKeepsThePageInUse) {
    // From version 8 on there is an older page in use, so replacing is tested as well as a first
    // download.
    for (int v = 7; v <= 9; ++v) {
        std::string body = "<!doctype html><title>v" + std::to_string(v) + "</title>" + std::string(3000, '.');
        std::string id = PageStore::hex(body);
        service->setPage(body);
        service->setManifest(signer.manifest(v, id, static_cast<long long>(body.size())).dump());
        // The child opens the same file, so what the parent has set must be on disk before the
        // fork.
        ASSERT_TRUE(defaults->flush());
        Child app([&] {
            base::Http ownHttp;
            base::Defaults ownDefaults(fp.dir / "config" / "defaults.json");  // the app's own coalescing
            fp.platform.http = &ownHttp;
            // Changes the child's copy of the memory only; the parent's platform keeps its own
            // client and defaults.
            fp.platform.defaults = &ownDefaults;
            PageStore::resetRun();
            PageStore::check(root);
            fp.loop.advance(6.0);
            // Does not return, so the child can end only by being killed.
            for (;;) {
                fp.loop.drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(app.waitFor("[page] 新页面 " + std::to_string(v) + " 已下载", 30)) << "v" << v;
        app.kill();

        // Reads the settings again from disk, as the killed child left them.
        newRun();
        auto served = PageStore::activePage(root);
        ASSERT_TRUE(served) << "v" << v << ": the settings name a page that is gone";
        EXPECT_EQ(served->str(), body);
        // Ends the trial of this page, so that the next round starts from a page known to work.
        PageStore::confirm();
        ASSERT_TRUE(defaults->flush());
        size_t pages = 0;
        for (const auto& e : std::filesystem::directory_iterator(store()))
            if (e.path().filename().string().rfind("page-", 0) == 0) ++pages;
        EXPECT_EQ(pages, 1u) << "the older page is gone";
    }
}

// A cookie the service sets on the manifest's answer goes with the page request, and
// with the extra files of a later run; the package request carries the pass only.
TEST_F(PageService, ServiceCookiesAreKeptAcrossRequestsAndRuns) {
    service->setManifestCookie("svc=abc1; Max-Age=3600; Path=/; Secure; HttpOnly");
    service->setPage(page);
    EXPECT_EQ(runCheck(signer.manifest(7, sha, static_cast<long long>(page.size())).dump()),
              "[page] 新页面 7 已下载，下次启动生效\n");
    auto seen = service->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cookie, "");
    // The name and value come back without the attributes, which are meant for the client.
    EXPECT_EQ(seen[1].cookie, "svc=abc1");
    struct stat st {};
    ASSERT_EQ(stat((store() / "cookies.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new run with a new client: the cookie comes back from the file.
    http = std::make_unique<base::Http>();
    fp.platform.http = http.get();
    newRun();
    ASSERT_TRUE(PageStore::activePage(root));
    service->setFile("/bg.webp", "webp");
    bool done = false;
    PageStore::extra("bg.webp", [&](std::optional<base::Bytes> b) { done = b.has_value(); });
    ASSERT_TRUE(until([&] { return done; }));
    EXPECT_EQ(service->seen().back().cookie, "svc=abc1");

    bool packaged = false;
    service->setFile("/m/halo-v1.qzp", "package");
    // Counts the call, not its result: without a pass the service answers 403, and what matters is
    // the request it noted.
    PageStore::extra("halo-v1.qzp", [&](std::optional<base::Bytes>) { packaged = true; });
    ASSERT_TRUE(until([&] { return packaged; }));
    EXPECT_EQ(service->seen().back().path, "/m/halo-v1.qzp");
    EXPECT_EQ(service->seen().back().cookie, "") << "no pass was granted; nothing else goes with it";
}

// Starts with a page already in use, written straight into the store instead of downloaded, so
// that the service's list of requests is still empty.
class ExtraFiles : public PageService {
protected:
    void SetUp() override {
        PageService::SetUp();
        // A failed ASSERT in the base leaves only that function; without this line the setup would
        // go on without a service.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(store());
        // The file's name carries the digest, which has to agree with kSha below. The temporary
        // stream is closed at the end of the statement, so the page is complete before it is read.
        std::ofstream(store() / ("page-" + sha + ".html"), std::ios::binary) << page;
        defaults->set(PageStore::kVersion, 7);
        defaults->set(PageStore::kSha, sha);
        ASSERT_TRUE(PageStore::activePage(root));
    }
    // Empty when the store reports no file. A callback that does not come within the time of
    // until() also fails the test.
    std::optional<base::Bytes> fetch(const std::string& name) {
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
    // One request for two fetches: the second answer came from the file in the store.
    EXPECT_EQ(service->count("/bg-2.webp"), 1u);
    EXPECT_EQ(readText(store() / "files" / "bg-2.webp"), "webp-bytes");
    EXPECT_FALSE(fetch("missing.png")) << "a 404 is no file";
}

TEST_F(ExtraFiles, PackageBehindThePass) {
    auto bridge = std::make_shared<ai::AIBridge>(fp.platform);
    // Has to be the token that the service's /asset handler accepts, or no pass is granted.
    bridge->saveKey("reg-token", "wenmar");
    ai::AIBridge::shared = bridge;
    service->setFile("/m/halo-v2.qzp", "package-2");
    service->setFile("/m/halo-v9.qzp", "package-9");
    std::filesystem::create_directories(store() / "files");
    // An older version of the same package, planted so that the test can see it go once version 2
    // has arrived.
    std::ofstream(store() / "files" / "halo-v1.qzp") << "package-1";

    auto got = fetch("halo-v2.qzp");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->str(), "package-2");
    auto seen = service->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/asset");
    EXPECT_EQ(seen[0].authorization, "Bearer reg-token");
    EXPECT_EQ(seen[1].path, "/m/halo-v2.qzp");
    EXPECT_EQ(seen[1].cookie, CompanionService::kPass);
    EXPECT_FALSE(std::filesystem::exists(store() / "files" / "halo-v1.qzp"));

    // A redirect of a package request is not followed: the pass stays with this address.
    EXPECT_FALSE(fetch("moved-v3.qzp"));
    EXPECT_EQ(service->count("/m/halo-v9.qzp"), 0u);
    EXPECT_EQ(service->count("/asset"), 1u) << "the pass is used again";
}

// A file on a link that keeps moving but slowly finishes, however long past the
// time-out without progress it takes.
TEST_F(ExtraFiles, SlowSteadyLinkFinishes) {
    std::string bytes(1'400'000, 's');
    service->setFile("/slow.bin", bytes);
    service->throttle("/slow.bin", 40'000);  // 35 s in all, well past the 30 s without progress
    auto start = std::chrono::steady_clock::now();
    bool called = false;
    std::optional<base::Bytes> got;
    PageStore::extra("slow.bin", [&](std::optional<base::Bytes> b) {
        called = true;
        got = std::move(b);
    });
    // A loop of its own, 12000 × 10 ms = 120 s, because until() gives up after 20 s and this
    // transfer takes 35.
    for (int i = 0; i < 12000 && !called; ++i) {
        fp.loop.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(called);
    ASSERT_TRUE(got) << "cut after " << took << " s";
    EXPECT_EQ(got->size(), bytes.size());
    // Guards the test itself: a transfer of less than 30 s would pass without having crossed the
    // limit.
    EXPECT_GT(took, 30) << "the sender was not slow enough to show anything";
}

// A run killed while a package is being written leaves its part behind; the next
// start's first store work removes it. The part grows on disk, not in memory.
TEST_F(ExtraFiles, PartOfAPackageCutMidWriteIsRemovedAtTheNextStart) {
    std::string package(4'000'000, 'q');
    service->setFile("/m/stall-v1.qzp", package);
    // The service answers stalled paths before it asks for the pass, so no bridge is needed here.
    service->stall("/m/stall-v1.qzp");
    Child app([&] {
        // A client made after the fork, as threads of the parent's client would not exist in the
        // child.
        base::Http ownHttp;
        fp.platform.http = &ownHttp;
        PageStore::extra("stall-v1.qzp", [](std::optional<base::Bytes>) {});
        for (;;) {
            fp.loop.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(app.started());
    auto files = store() / "files";
    std::filesystem::path part;
    for (int i = 0; i < 3000 && part.empty(); ++i) {
        // The folder may not be there yet, and a file can vanish between listing and asking its
        // size; both just mean another round, for up to 30 s.
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(files, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().rfind("stall-v1.qzp.tmp-", 0) == 0 &&
                std::filesystem::file_size(it->path(), ec) == package.size() / 2)
                part = it->path();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Exactly 2,000,000 of the 4,000,000 bytes are on disk while the transfer still hangs, which
    // shows that the part is written as it comes in.
    ASSERT_FALSE(part.empty()) << "the first half never reached the disk";
    app.kill();
    // The kill left no chance to clean up, so the removal checked below is the work of the new
    // run.
    EXPECT_TRUE(std::filesystem::exists(part));

    newRun();
    // Called for its side effect, the first store work of the run; whether it returns a page does
    // not matter here.
    PageStore::activePage(root);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(files / "stall-v1.qzp"));
}

}  // namespace
