// The page store's costs, as ratios measured in one run:
//   build/dev/bench/bench_pages [rounds]
// 1. Serving a stored 19 MB downloaded page (read and digest) against `sha256sum` of the
//    same file (goal: at most 1.2 times).
// 2. An extra file served from the store's cache against a file of the page folder, both
//    through the "kivo" scheme handler (goal: at most 1.1 times): once with the answer
//    only handed over, and once with every byte of it read, as the web view reads the
//    body it is given.
// 3. Memory while fetching a package from a local HTTPS service: one that never ends
//    (refused at the 400,000,000-byte bound) and one of 390 MB that is taken (goal:
//    the peak resident size at most 50 MB above that before the fetch).
#include "base/Defaults.h"
#include "base/Files.h"
#include "base/Http.h"
#include "base/Loop.h"
#include "pagehost/FolderSchemeHandler.h"
#include "pages/PageStore.h"
#include "platform/Platform.h"
#include "platform/web/WebView.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace wenmar;
using Clock = std::chrono::steady_clock;

namespace {

// A scheme task that takes the answer as WebKit would: the bytes are handed over, not copied.
class Task final : public platform::SchemeTask {
public:
    Task(std::string url, bool read) : read_(read), url_(std::move(url)) {}
    uint64_t identity() const override { return 1; }
    std::optional<std::string> url() const override { return url_; }
    bool respond(int status, const std::vector<std::pair<std::string, std::string>>&, const base::Bytes& b) override {
        ok = status == 200;
        size = b.size();
        if (read_) {
            uint64_t sum = 0;
            for (size_t i = 0; i + 8 <= b.size(); i += 8) {
                uint64_t w;
                std::memcpy(&w, b.data() + i, 8);
                sum += w;
            }
            checksum = sum;
        }
        return true;
    }
    void fail(platform::UrlError) override { ok = false; }
    bool ok = false;
    size_t size = 0;
    uint64_t checksum = 0;

private:
    bool read_;
    std::string url_;
};

template <class F>
double medianSeconds(int rounds, F f) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::string randomBytes(size_t n) {
    std::mt19937_64 rng(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The main thread's queue, drained by hand.
class QueueLoop final : public base::Loop {
public:
    void post(Fn fn) override {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
    }
    base::TimerHandle after(double, Fn) override { return nullptr; }
    base::TimerHandle every(double, Fn) override { return nullptr; }
    double now() const override { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
    double wallNow() const override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    void drain() {
        std::vector<Fn> run;
        {
            std::lock_guard lock(mu_);
            run.swap(queue_);
        }
        for (auto& f : run) f();
    }

private:
    std::mutex mu_;
    std::vector<Fn> queue_;
};

// A field of /proc/self/status, in KB.
long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Starts the resident high-water mark again from the present size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    std::string tmpl = (std::filesystem::temp_directory_path() / "wenmar-bench-pages-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    std::filesystem::path dir = tmpl;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("WENMAR_SERVICE_BASE", "https://svc.invalid", 1);
    auto web = dir / "web";
    std::filesystem::create_directories(web);
    base::atomicWrite(web / "index.html", "<!doctype html>");

    base::Defaults defaults(dir / "defaults.json");
    platform::Platform p;
    p.defaults = &defaults;
    pages::PageStore::use(&p);

    // 1. The start page.
    std::string page = "<!doctype html>" + randomBytes(19'000'000 - 15);
    std::string sha = pages::PageStore::hex(page);
    auto store = *pages::PageStore::dir();
    auto file = store / ("page-" + sha + ".html");
    base::atomicWrite(file, page);
    defaults.set(pages::PageStore::kVersion, 7);
    defaults.set(pages::PageStore::kSha, sha);
    if (!pages::PageStore::activePage(web)) {
        std::fprintf(stderr, "the stored page was not served\n");
        return 1;
    }
    std::string cmd = "sha256sum '" + file.string() + "' >/dev/null";
    double served = medianSeconds(rounds, [&] {
        if (!pages::PageStore::activePage(web)) std::abort();
    });
    double summed = medianSeconds(rounds, [&] {
        if (std::system(cmd.c_str()) != 0) std::abort();
    });
    std::printf("activePage, 19 MB page: %.2f ms; sha256sum: %.2f ms; ratio %.3f (goal <= 1.2)\n", served * 1e3,
                summed * 1e3, served / summed);

    // 2. Extra files from the cache against the folder's own, through the scheme handler.
    auto handler = pagehost::FolderSchemeHandler::make(web);
    auto cache = store / "files";
    std::filesystem::create_directories(cache);
    for (size_t size : {size_t{16} * 1024, size_t{1024} * 1024, size_t{8} * 1024 * 1024}) {
        std::string bytes = randomBytes(size);
        base::atomicWrite(web / "own.png", bytes);
        base::atomicWrite(cache / "cached.png", bytes);
        for (bool read : {false, true}) {
            auto serve = [&](const char* url) {
                Task t(url, read);
                handler->start(std::shared_ptr<Task>(&t, [](Task*) {}));
                if (!t.ok || t.size != size) std::abort();
            };
            int n = size < 1024 * 1024 ? 2000 : read ? 20 : 200;
            auto many = [&](const char* url) {
                return medianSeconds(rounds, [&] {
                    for (int i = 0; i < n; ++i) serve(url);
                }) / n;
            };
            many("kivo://app/own.png");  // warm both files
            many("kivo://app/cached.png");
            double own = many("kivo://app/own.png");
            double extra = many("kivo://app/cached.png");
            std::printf("%5zu KB, %s: folder file %.2f us; cached extra %.2f us; ratio %.3f (goal <= 1.1)\n",
                        size / 1024, read ? "body read" : "handed over", own * 1e6, extra * 1e6, extra / own);
        }
    }

    // 3. Packages from a local HTTPS service.
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    std::string openssl = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                          " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                          key + "' -out '" + cert + "' 2>/dev/null";
    if (std::system(openssl.c_str()) != 0) {
        std::fprintf(stderr, "no certificate could be made\n");
        return 1;
    }
    httplib::SSLServer server(cert.c_str(), key.c_str());
    const std::string chunk(64 * 1024, 'q');
    constexpr size_t kTaken = 390'000'000;
    server.Get("/m/endless-v1.qzp", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            return sink.write(chunk.data(), chunk.size());
        });
    });
    server.Get("/m/taken-v1.qzp", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kTaken, "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     return sink.write(chunk.data(), std::min(chunk.size(), kTaken - offset));
                                 });
    });
    server.Post("/asset", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "qz_m=bench");
        res.set_content("{}", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    setenv("WENMAR_SERVICE_BASE", ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("WENMAR_CA_BUNDLE", cert.c_str(), 1);
    base::Http http;
    QueueLoop loop;
    p.http = &http;
    p.loop = &loop;
    for (const char* name : {"endless-v1.qzp", "taken-v1.qzp"}) {
        long before = statusKb("VmRSS");
        resetPeak();
        bool done = false;
        size_t got = 0;
        auto start = Clock::now();
        pages::PageStore::extra(name, [&](std::optional<base::Bytes> b) {
            done = true;
            got = b ? b->size() : 0;
        });
        while (!done) {
            loop.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        long peak = statusKb("VmHWM");
        std::printf("package %s: %s after %.1f s; resident %ld MB before, peak %ld MB, +%ld MB (goal <= 50)\n", name,
                    got ? (std::to_string(got) + " bytes taken").c_str() : "refused", took, before / 1024,
                    peak / 1024, (peak - before) / 1024);
    }
    server.stop();
    serving.join();

    pages::PageStore::use(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
