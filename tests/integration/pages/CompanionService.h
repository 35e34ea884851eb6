/*
 * Runs an httplib TLS server on a thread of its own and answers from content that a test may set
 * at any time. One catch-all GET handler and one POST handler for /asset note the request in seen_
 * before they answer, so a test can check what a client sent as well as what it got. Setters,
 * handlers and readers meet on those fields under one mutex. A test calls start(), checks the
 * pointer, points its client at base(), fills in content, sends its requests and then reads seen()
 * or count().
 */
#pragma once
// A companion service of the tests' own on 127.0.0.1 over HTTPS, with a certificate
// made at test time: the manifest, the page, extra files, packages behind a pass.
#include "../ai/TestServer.h"
#include "fakes/FakePlatform.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wenmar::pagetest {

// The self-signed certificate for 127.0.0.1 of the relay's tests; it is also the CA
// that the HTTP client is pointed at (WENMAR_CA_BUNDLE).
using ServiceCertificate = aitest::TestCertificate;

// A header that was not sent is stored as an empty string, the same as one sent empty.
struct Seen {
    std::string method, path, query, authorization, cookie, cacheControl;
};

// The handlers capture this, so the object stays at one address behind the pointer from start()
// and has to outlive the server's thread; the destructor sees to that with its join.
class CompanionService {
public:
    enum class PageMode { Whole, CutShort };
    // Stands in the form a Cookie header has. The GET handler compares the whole header with it,
    // so a second cookie sent beside it would already give 403.
    static constexpr const char* kPass = "qz_m=granted-7";

    static std::unique_ptr<CompanionService> start() {
        const auto& c = ServiceCertificate::get();
        if (c.cert.empty()) return nullptr;
        auto s = std::unique_ptr<CompanionService>(new CompanionService());
        s->server_ = std::make_unique<httplib::SSLServer>(c.cert.c_str(), c.key.c_str());
        s->routes();
        // Bound before the thread starts, so the port is known and base() is right by the time
        // start() returns. On failure no thread exists yet and the destructor skips the join.
        s->port_ = s->server_->bind_to_any_port("127.0.0.1");
        if (s->port_ <= 0) return nullptr;
        s->thread_ = std::thread([srv = s->server_.get()] { srv->listen_after_bind(); });
        for (int i = 0; i < 500 && !s->server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return s;
    }
    ~CompanionService() {
        // Set before stop(), so that a stalled body's provider gives up instead of looping on
        // while the thread is being joined.
        stopping_ = true;
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

    void setManifest(std::string text) { set(manifest_, std::move(text)); }
    // A "Set-Cookie" value sent with the manifest.
    void setManifestCookie(std::string value) { set(manifestCookie_, std::move(value)); }
    // The file at path goes out at this many bytes a second, in steady small pieces.
    void throttle(const std::string& path, size_t bytesPerSecond) {
        std::lock_guard lock(mu_);
        // Takes effect only for a path that setFile also knows. At 40,000 a piece of 4,000 bytes
        // goes out every 100 ms.
        rates_[path] = bytesPerSecond;
    }
    // The file at path: its first half at once, then nothing more until the service stops.
    void stall(const std::string& path) {
        std::lock_guard lock(mu_);
        // Needs setFile for the same path too; a path that is also throttled is throttled, as that
        // branch is tested first.
        stalls_.insert(path);
    }
    void setPage(std::string bytes, PageMode mode = PageMode::Whole) {
        std::lock_guard lock(mu_);
        page_ = std::move(bytes);
        // Stored under the same lock as the bytes, so no request sees a new page with the old
        // mode. A call without a mode goes back to Whole.
        pageMode_ = mode;
    }
    void setFile(const std::string& path, std::string bytes) {
        std::lock_guard lock(mu_);
        files_[path] = std::move(bytes);
    }
    std::vector<Seen> seen() const {
        // Hands out a copy, so the caller can walk it while server threads append; later requests
        // do not show up in it.
        std::lock_guard lock(mu_);
        return seen_;
    }
    size_t count(const std::string& path) const {
        size_t n = 0;
        for (const auto& s : seen())
            if (s.path == path) ++n;
        return n;
    }

private:
    CompanionService() = default;
    void set(std::string& field, std::string value) {
        std::lock_guard lock(mu_);
        field = std::move(value);
    }

    void routes() {
        auto record = [this](const httplib::Request& req) {
            auto h = [&](const char* name) { return req.has_header(name) ? req.get_header_value(name) : ""; };
            std::string query;
            // Put together again from the parsed parameters: escapes are already decoded, and the
            // order is that of the container, not of the request line.
            for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
            std::lock_guard lock(mu_);
            seen_.push_back({req.method, req.path, query, h("Authorization"), h("Cookie"), h("Cache-Control")});
        };
        // The order of the branches matters. Throttled and stalled files come first, so one under
        // /m/ goes out without the pass; the pass is checked before the file is looked up, so an
        // unknown package without it gives 403, not 404.
        server_->Get(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // Taken after record() has let go of it, since the mutex is not recursive. Content
            // providers run once this handler has returned, which is why they hold copies of the
            // bytes and do not touch the guarded fields.
            std::lock_guard lock(mu_);
            if (auto rate = rates_.find(req.path); rate != rates_.end() && files_.count(req.path)) {
                auto body = std::make_shared<std::string>(files_[req.path]);
                size_t perSecond = rate->second;
                res.set_content_provider(body->size(), "application/octet-stream",
                                         [body, perSecond](size_t offset, size_t, httplib::DataSink& sink) {
                                             size_t n = std::min(body->size() - offset, perSecond / 10);
                                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                             return sink.write(body->data() + offset, n);
                                         });
            } else if (stalls_.count(req.path) && files_.count(req.path)) {
                auto half = std::make_shared<std::string>(files_[req.path].substr(0, files_[req.path].size() / 2));
                res.set_content_provider(files_[req.path].size(), "application/octet-stream",
                                         [half, this](size_t offset, size_t, httplib::DataSink& sink) {
                                             // Later calls write nothing and return true, so the
                                             // connection stays open with half of the declared
                                             // length still owed.
                                             if (offset == 0) return sink.write(half->data(), half->size());
                                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                             return !stopping_.load();
                                         });
            } else if (req.path == "/app-page.json") {
                if (!manifestCookie_.empty()) res.set_header("Set-Cookie", manifestCookie_);
                res.set_content(manifest_, "application/json");
            } else if (req.path == "/app-page.txt") {
                if (pageMode_ == PageMode::CutShort) {
                    // Declares the whole length, sends half, then drops the connection.
                    std::string half = page_.substr(0, page_.size() / 2);
                    res.set_content_provider(page_.size(), "text/html",
                                             [half](size_t offset, size_t, httplib::DataSink& sink) {
                                                 // The second call comes with a non-zero offset and
                                                 // returns false, which makes httplib abandon the
                                                 // response.
                                                 if (offset == 0) sink.write(half.data(), half.size());
                                                 return offset == 0;
                                             });
                } else {
                    res.set_content(page_, "text/html");
                }
            } else if (req.path.rfind("/m/", 0) == 0 && req.path.find("moved") != std::string::npos) {
                // Decided before the pass is looked at. The target is a fixed path, so a test can
                // put a file there and count whether the client followed.
                res.set_redirect("/m/halo-v9.qzp");
            } else if (req.path.rfind("/m/", 0) == 0 &&
                       (!req.has_header("Cookie") || req.get_header_value("Cookie") != kPass)) {
                res.status = 403;
            } else if (auto it = files_.find(req.path); it != files_.end()) {
                res.set_content(it->second, "application/octet-stream");
            } else {
                res.status = 404;
            }
        });
        server_->Post("/asset", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (req.get_header_value("Authorization") != "Bearer reg-token") {
                res.status = 401;
                return;
            }
            // Path=/m ties the cookie to the packages; a client that honours it does not send it
            // with the manifest or the page.
            res.set_header("Set-Cookie", std::string(kPass) + "; Path=/m; HttpOnly; Max-Age=7200");
            res.set_content("{}", "application/json");
        });
    }

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::string manifest_, page_, manifestCookie_;
    std::map<std::string, size_t> rates_;
    std::set<std::string> stalls_;
    // Atomic because the stall provider reads it without the mutex.
    std::atomic<bool> stopping_{false};
    PageMode pageMode_ = PageMode::Whole;
    std::map<std::string, std::string> files_;
    // Not cleared between requests, so a test that looks for new ones compares with an earlier
    // size.
    std::vector<Seen> seen_;
};

}  // namespace wenmar::pagetest
