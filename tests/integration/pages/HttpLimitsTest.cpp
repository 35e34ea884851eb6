// The HTTP client's per-request limits: total time-out, the bound from the length, body
// bound, redirect policy; bodies streamed to a file.
#include "CompanionService.h"
#include "base/Files.h"
#include "base/Http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>

using namespace wenmar;

namespace {

// Two servers, one with TLS and one without; the plain one is there to show whether a redirect
// ever leads a request out of HTTPS. Both are made anew for each test.
class HttpLimits : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& c = pagetest::ServiceCertificate::get();
        ASSERT_FALSE(c.cert.empty());
        // Has to be set before fetch() makes a client, which would otherwise have no reason to
        // accept the self-signed certificate.
        setenv("WENMAR_CA_BUNDLE", c.cert.c_str(), 1);
        tls = std::make_unique<httplib::SSLServer>(c.cert.c_str(), c.key.c_str());
        plain = std::make_unique<httplib::Server>();
        tls->Get("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
        tls->Delete("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("deleted", "text/plain"); });
        // Reads tlsPort when a request comes, not when the route is made; the port is bound
        // further down, before the server's thread starts.
        tls->Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://127.0.0.1:" + std::to_string(tlsPort) + "/target");
        });
        tls->Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(plainPort) + "/target");
        });
        // One byte every 0.2 s for 3 s: never idle, but long.
        tls->Get("/drip", [](const httplib::Request&, httplib::Response& res) {
            // A chunked body declares no length. The offset counts the bytes sent so far, so at
            // one byte a call the 15th call brings it to 15 and the next one ends the body with
            // done(): 15 × 0.2 s = 3 s.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 15) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return sink.write(".", 1);
            });
        });
        // The same drip with its length declared.
        tls->Get("/drip-sized", [](const httplib::Request&, httplib::Response& res) {
            // httplib calls this until the declared 15 bytes are written, so no done() is needed,
            // and the client knows the length from the header on.
            res.set_content_provider(15, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return sink.write(".", 1);
            });
        });
        tls->Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(10000, 'b'), "text/plain");
        });
        tls->Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // Ten parts of 1000 bytes, the same size as /big, but the client learns it only as
                // the parts come in.
                if (offset >= 10000) {
                    sink.done();
                    return true;
                }
                std::string part(1000, 'c');
                return sink.write(part.data(), part.size());
            });
        });
        plain->Get("/target", [this](const httplib::Request&, httplib::Response& res) {
            ++plainHits;
            res.set_content("plain", "text/plain");
        });
        tlsPort = tls->bind_to_any_port("127.0.0.1");
        plainPort = plain->bind_to_any_port("127.0.0.1");
        ASSERT_GT(tlsPort, 0);
        ASSERT_GT(plainPort, 0);
        threads.emplace_back([this] { tls->listen_after_bind(); });
        threads.emplace_back([this] { plain->listen_after_bind(); });
        // Waits for both servers, 500 × 5 ms = 2.5 s at most.
        for (int i = 0; i < 500 && !(tls->is_running() && plain->is_running()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void TearDown() override {
        tls->stop();
        plain->stop();
        // A std::thread destroyed while joinable ends the process, so both are joined here, after
        // stop() has let their loops return.
        for (auto& t : threads) t.join();
    }

    // A client for this one request, so nothing can carry over from an earlier one.
    base::HttpResponse fetch(base::HttpRequest r) {
        base::Http http;
        return fetch(http, std::move(r));
    }
    // Turns the callback into a blocking call: the promise is filled by the callback, and the test
    // waits on its future for up to 30 s. After that it gets a default-made response.
    base::HttpResponse fetch(base::Http& http, base::HttpRequest r) {
        std::promise<base::HttpResponse> done;
        http.send(std::move(r), [&](base::HttpResponse a) { done.set_value(std::move(a)); });
        auto f = done.get_future();
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {};
        return f.get();
    }
    base::HttpRequest get(const std::string& path) {
        base::HttpRequest r;
        r.url = "https://127.0.0.1:" + std::to_string(tlsPort) + path;
        return r;
    }

    std::unique_ptr<httplib::SSLServer> tls;
    std::unique_ptr<httplib::Server> plain;
    std::vector<std::thread> threads;
    int tlsPort = 0, plainPort = 0;
    // Atomic: counted up on a thread of the plain server and read by the test.
    std::atomic<int> plainHits{0};
};

TEST_F(HttpLimits, RedirectsOnlyWhereAllowedAndOnlyToHttps) {
    // The redirect itself is the answer here, with its own status, and not an error.
    auto none = fetch(get("/to-https"));
    EXPECT_EQ(none.status, 302) << "not followed by default";

    auto r = get("/to-https");
    r.redirects = base::HttpRequest::Redirects::HttpsOnly;
    auto followed = fetch(r);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "arrived");

    r = get("/to-http");
    r.redirects = base::HttpRequest::Redirects::HttpsOnly;
    auto refused = fetch(r);
    EXPECT_TRUE(refused.error);
    EXPECT_NE(refused.body, "plain");
    // The error alone could also come after the plain server had answered; the count shows that
    // the request was never sent there.
    EXPECT_EQ(plainHits, 0);
}

// A byte arrives every 0.2 s, so a limit on idle time would see steady progress. Only a limit on
// the whole can end this transfer.
TEST_F(HttpLimits, TotalTimeOutEndsATransferThatNeverIdles) {
    auto r = get("/drip");
    r.totalTimeout = 1;
    auto a = fetch(r);
    ASSERT_TRUE(a.error) << "the whole drip takes 3 s";
    EXPECT_EQ(a.error->kind, base::HttpError::Kind::TimedOut);

    // The same request with room to spare, to show that the limit ended the first one and not the
    // server.
    r.totalTimeout = 20;
    auto whole = fetch(r);
    EXPECT_FALSE(whole.error);
    EXPECT_EQ(whole.body, std::string(15, '.'));
}

// With a rate, the whole transfer is bounded from its length (declared, else the body
// bound), not by a fixed total: 15 bytes in 3 s pass at 2 B/s and fail at 15 B/s.
TEST_F(HttpLimits, TransferBoundedFromItsLengthAtTheRate) {
    struct Case {
        const char* path;
        double rate;
        bool finishes;
    };
    // With the values below, 15 bytes at 15 B/s allow 1.5 + 1 = 2.5 s, less than the 3 s drip; at
    // 2 B/s they allow 1.5 + 7.5 = 9 s, which is plenty.
    for (const Case& c : {Case{"/drip-sized", 15, false}, Case{"/drip", 15, false}, Case{"/drip-sized", 2, true},
                          Case{"/drip", 2, true}}) {
        auto r = get(c.path);
        // Room for a slow handshake on a busy machine; the drip still outlasts 1.5 + 15/15 s.
        r.timeout = 1.5;
        r.totalTimeout = 1.5;  // counts only when no length is known
        r.minRate = c.rate;
        // For /drip, which declares no length, this bound takes the length's place in the sum. It
        // equals the body's size, so it does not cut the body itself.
        r.maxBody = 15;
        auto a = fetch(r);
        EXPECT_EQ(!a.error, c.finishes) << c.path << " at " << c.rate;
        // EXPECT does not stop the test, so the error is looked into only when there is one.
        if (c.finishes) {
            EXPECT_EQ(a.body, std::string(15, '.')) << c.path;
        } else if (a.error) {
            EXPECT_EQ(a.error->kind, base::HttpError::Kind::TimedOut) << c.path;
        }
    }
}

TEST_F(HttpLimits, BodyStreamedToAFile) {
    fakes::TempDir dir;
    auto r = get("/big");
    r.bodyFile = dir / "body";
    auto a = fetch(r);
    ASSERT_FALSE(a.error);
    // The bytes go to the file instead of the body, not to both.
    EXPECT_TRUE(a.body.empty());
    auto bytes = base::readWhole(dir / "body");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->str(), std::string(10000, 'b'));
    struct stat st {};
    ASSERT_EQ(stat((dir / "body").c_str(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The two ways past the bound: /big declares 10000 bytes up front, while /big-chunked shows
    // its size only after some bytes may already have been written.
    for (const char* path : {"/big", "/big-chunked"}) {
        r = get(path);
        r.bodyFile = dir / "cut";
        r.maxBody = 100;
        EXPECT_TRUE(fetch(r).error) << path;
        EXPECT_FALSE(std::filesystem::exists(dir / "cut")) << path << ": what came is not left behind";
    }
    r = get("/big");
    r.bodyFile = dir / "missing" / "body";
    EXPECT_TRUE(fetch(r).error) << "a file that cannot be made";
}

TEST_F(HttpLimits, BodyBoundEndsTheTransfer) {
    for (const char* path : {"/big", "/big-chunked"}) {
        auto r = get(path);
        r.maxBody = 100;
        auto a = fetch(r);
        EXPECT_TRUE(a.error) << path;
        // Even with an error, no more than the bound is handed over.
        EXPECT_LE(a.body.size(), 100u) << path;
        // The bound is inclusive: 10000 bytes pass at 10000.
        r.maxBody = 10000;
        auto exact = fetch(r);
        EXPECT_FALSE(exact.error) << path;
        EXPECT_EQ(exact.body.size(), 10000u) << path;
    }
}

TEST_F(HttpLimits, HeaderLinesReachTheRequest) {
    auto r = get("/target");
    std::vector<std::pair<std::string, std::string>> lines;
    std::mutex mu;
    r.onHeader = [&](const std::string& n, const std::string& v) {
        // The listener may be called on a thread other than the test's, so lines is guarded here
        // and again where it is read.
        std::lock_guard lock(mu);
        lines.emplace_back(n, v);
    };
    auto a = fetch(r);
    EXPECT_EQ(a.status, 200);
    std::lock_guard lock(mu);
    ASSERT_FALSE(lines.empty());
    // The status line comes first and has no name; the header lines after it arrive split into
    // name and value, without the colon, the space or the line end.
    EXPECT_EQ(lines.front().first, "");
    EXPECT_EQ(lines.front().second.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(std::string("Content-Type"), std::string("text/plain"))),
              lines.end());
}

// One client, requests one after another: each starts from the client's defaults,
// whatever the one before it asked for.
TEST_F(HttpLimits, ARequestKeepsNothingOfTheOneBefore) {
    base::Http http;
    std::atomic<int> lines{0};
    auto r = get("/big");
    r.maxBody = 100;
    r.onHeader = [&](const std::string&, const std::string&) { ++lines; };
    EXPECT_TRUE(fetch(http, r).error);
    // Kept for the last check. The test that it is above 0 gives that check its meaning: a
    // listener never called would leave the count unchanged too.
    int heard = lines;
    EXPECT_GT(heard, 0);

    r = get("/to-https");
    r.redirects = base::HttpRequest::Redirects::HttpsOnly;
    EXPECT_EQ(fetch(http, r).body, "arrived");

    r = get("/target");
    // GET and DELETE on /target answer with different bodies, so the body tells which method
    // arrived.
    r.method = "DELETE";
    EXPECT_EQ(fetch(http, r).body, "deleted");

    struct Case {
        const char* path;
        int status;
        size_t size;
    };
    // 302 shows that the redirect policy is back at its default, and 10000 bytes show that the
    // bound of 100 is gone. A size of 0 means that the body is not checked.
    for (const Case& c : {Case{"/to-https", 302, 0}, Case{"/big", 200, 10000}}) {
        auto a = fetch(http, get(c.path));
        EXPECT_FALSE(a.error) << c.path;
        EXPECT_EQ(a.status, c.status) << c.path;
        if (c.size) {
            EXPECT_EQ(a.body.size(), c.size) << c.path;
        }
    }
    EXPECT_EQ(fetch(http, get("/target")).body, "arrived");
    EXPECT_EQ(lines, heard) << "no later request told the first one's listener";
}

}  // namespace
