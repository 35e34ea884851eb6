// What the relay adds over a direct libcurl request to the same local server, and what a
// keys report costs once every provider is known. One run, ratios printed:
//   build/dev/bench/bench_ai_relay [requests]
#include "ai/AIBridge.h"
#include "base/Http.h"
#include "base/Loop.h"
#include "platform/secrets/SecretStore.h"
#include "platform/web/WebView.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace wenmar;
using Clock = std::chrono::steady_clock;

namespace {

// The main thread of the benchmark: posted work runs when the bench pumps.
class PumpLoop final : public base::Loop {
public:
    void post(Fn fn) override {
        {
            std::lock_guard lock(mu_);
            q_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }
    base::TimerHandle after(double, Fn) override { return nullptr; }
    base::TimerHandle every(double, Fn) override { return nullptr; }
    double now() const override { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
    double wallNow() const override { return now(); }
    // Runs posted work until done() holds.
    template <typename P>
    void pumpUntil(P done) {
        while (!done()) {
            Fn fn;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return !q_.empty(); });
                fn = std::move(q_.front());
                q_.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Fn> q_;
};

class CountingWebView final : public platform::WebView {
public:
    void setDocumentStartScript(const std::string&) override {}
    void evaluate(const std::string& script, platform::ScriptCompletion) override {
        last = script;
        ++evaluated;
    }
    bool load(const std::string&, double) override { return true; }
    void reload() override {}
    void setDrawsBackground(bool) override {}
    bool drawsBackground() const override { return false; }
    void setInspectable(bool) override {}
    void setFrame(const platform::Rect&) override {}
    std::string last;
    long evaluated = 0;
};

class CountingSecrets final : public platform::SecretStore {
public:
    Lookup find(const std::string&, const std::string& account) override {
        ++calls;
        if (account == "claude") return {Status::Found, "sk-bench"};
        return {Status::NotFound, {}};
    }
    bool remove(const std::string&, const std::string&) override { return ++calls, true; }
    bool store(const std::string&, const std::string&, const std::string&) override { return ++calls, true; }
    std::atomic<long> calls{0};
};

size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (requests < 10) requests = 10;

    httplib::Server server;
    server.set_tcp_nodelay(true);  // else Nagle and delayed ACKs dominate every figure
    server.set_keep_alive_max_count(1 << 30);  // one kept connection each, no reconnects in the figures
    server.Post("/v1/messages", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(R"({"content":[{"type":"text","text":"ok"}],"size":)" + std::to_string(req.body.size()) + "}",
                        "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/messages";
    std::string body = R"({"model":"m","max_tokens":512,"messages":[{"role":"user","content":")" +
                       std::string(900, 'x') + R"("}]})";

    // Direct: one easy handle, kept alive, the same request on the wire (curl's Accept
    // and Expect switched off, as the client does).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "x-api-key: sk-bench");
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sink);

    // Relayed: the bridge on the real client, answered through the loop.
    PumpLoop loop;
    CountingSecrets secrets;
    base::Http http;
    platform::Platform p;
    p.loop = &loop;
    p.http = &http;
    p.secrets = &secrets;
    auto bridge = std::make_shared<ai::AIBridge>(p);
    auto web = std::make_shared<CountingWebView>();
    bridge->setWebView(web);
    base::Json message = {{"cmd", "request"},
                          {"id", "b"},
                          {"provider", "claude"},
                          {"url", url},
                          {"body", body},
                          {"headers", {{"x-api-key", "{{KEY}}"}, {"content-type", "application/json"}}}};

    auto direct = [&] {
        auto t = Clock::now();
        curl_easy_perform(easy);
        return Clock::now() - t;
    };
    auto relayed = [&] {
        long before = web->evaluated;
        auto t = Clock::now();
        bridge->onMessage(message);
        loop.pumpUntil([&] { return web->evaluated > before; });
        return Clock::now() - t;
    };
    // The floor of any relay through the client's queue: a hop to a worker that waits in
    // poll() and a hop back to the waiting main thread, with nothing done in between.
    int wake[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, wake) != 0) return 2;
    std::mutex hopMu;
    std::condition_variable hopCv;
    bool hopped = false;
    std::thread hopper([&] {
        for (;;) {
            pollfd p{wake[1], POLLIN, 0};
            poll(&p, 1, 1000);
            char c = 0;
            if (read(wake[1], &c, 1) != 1 || c == 'q') return;
            {
                std::lock_guard lock(hopMu);
                hopped = true;
            }
            hopCv.notify_one();
        }
    });
    auto hops = [&] {
        auto t = Clock::now();
        char c = 'x';
        if (write(wake[0], &c, 1) != 1) return Clock::duration{};
        std::unique_lock lock(hopMu);
        hopCv.wait(lock, [&] { return hopped; });
        hopped = false;
        return Clock::now() - t;
    };

    // The client alone: the same request through base::Http, its completion handed to
    // the waiting main thread, without the bridge.
    base::Http client;
    auto clientOnly = [&] {
        base::HttpRequest r;
        r.method = "POST";
        r.url = url;
        r.body = body;
        r.timeout = 60;
        r.headers = {{"x-api-key", "sk-bench"}, {"content-type", "application/json"}};
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        auto t = Clock::now();
        client.send(std::move(r), [&](base::HttpResponse) {
            std::lock_guard lock(mu);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });
        return Clock::now() - t;
    };

    for (int i = 0; i < 50; ++i) direct(), relayed(), hops(), clientOnly();  // warm every connection

    // Interleaved so all four see the same machine load.
    // Medians: on a shared machine a few requests wait for a core far longer than the rest.
    std::vector<double> directs, relays, hopTimes, clients;
    for (int i = 0; i < requests; ++i) {
        directs.push_back(micros(direct()));
        relays.push_back(micros(relayed()));
        hopTimes.push_back(micros(hops()));
        clients.push_back(micros(clientOnly()));
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double d = median(directs), r = median(relays), h = median(hopTimes), c = median(clients);
    {
        char q = 'q';
        if (write(wake[0], &q, 1) != 1) return 2;
        hopper.join();
        close(wake[0]);
        close(wake[1]);
    }

    // Keys reports: the first reads each provider; later ones must not touch the storage.
    ai::AIBridge fresh(p);
    fresh.setWebView(web);
    long storageBefore = secrets.calls;
    auto report = [&] {
        long before = web->evaluated;
        auto t = Clock::now();
        fresh.reportKeys();
        loop.pumpUntil([&] { return web->evaluated > before; });
        return Clock::now() - t;
    };
    double first = micros(report());
    long storageFirst = secrets.calls - storageBefore;
    int reports = requests * 10;
    Clock::duration reportTotal{};
    for (int i = 0; i < reports; ++i) reportTotal += report();
    long storageLater = secrets.calls - storageBefore - storageFirst;

    std::printf("command: %s %d\n", argv[0], requests);
    std::printf("direct libcurl request:   %8.1f us (median of %d)\n", d, requests);
    std::printf("relayed request:          %8.1f us (median of %d)\n", r, requests);
    std::printf("relay adds:               %8.1f us, ratio relayed/direct %.2f\n", r - d, r / d);
    std::printf("two thread hops alone:    %8.1f us (median of %d): the floor of any relay off the main thread\n", h,
                requests);
    std::printf("relay adds beyond them:   %8.1f us\n", r - d - h);
    std::printf("HTTP client alone:        %8.1f us (median of %d): the bridge adds %.1f us to it\n", c, requests,
                r - c);
    std::printf("first keys report:        %8.1f us, %ld storage look-ups\n", first, storageFirst);
    std::printf("later keys report:        %8.2f us (mean of %d), %ld storage look-ups\n",
                micros(reportTotal) / reports, reports, storageLater);

    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    server.stop();
    serving.join();
    return storageLater == 0 ? 0 : 1;
}
