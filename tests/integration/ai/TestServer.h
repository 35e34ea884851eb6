/*
 * Gives network tests local endpoints whose answers are fixed and whose incoming requests can be
 * inspected. TestServer runs httplib on a thread of its own and records each GET or POST under a
 * mutex before answering, so a test that has its answer can read the request from seen(). Its
 * HTTPS form uses the certificate that TestCertificate makes on first use. RawCapture works on a
 * bare socket instead, for tests that need the header bytes as sent, and closedPort() serves those
 * that need a refused connection. The kernel picks the ports, so tests ask for them rather than
 * fix them.
 */
#pragma once
#include "fakes/FakePlatform.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wenmar::aitest {

// A certificate for "localhost" and 127.0.0.1, made once per run with openssl.
struct TestCertificate {
    // Both paths are empty when openssl failed; tls() checks "cert" before using them.
    std::filesystem::path cert, key;
    static const TestCertificate& get() {
        // Static like the certificate, so the files stay until the program ends, and declared
        // first because the initializer below writes into it.
        static fakes::TempDir dir;
        static TestCertificate c = [] {
            TestCertificate t{dir / "cert.pem", dir / "key.pem"};
            // -nodes leaves the key without a passphrase, so the server can load it unattended.
            // The alternative names cover both spellings tests use, since clients match an address
            // against the IP entry.
            std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
                              " -keyout '" + t.key.string() + "' -out '" + t.cert.string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) t = {};
            return t;
        }();
        return c;
    }
};

// Copies of the parsed request, valid after httplib has dropped its own. The path excludes the
// query: /bytes/5?chunked is recorded as /bytes/5.
struct SeenRequest {
    std::string method, path, body;
    httplib::Headers headers;
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
    // A missing header and an empty one both give an empty string; has() tells them apart.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A provider stand-in on a loopback address. Paths: /echo answers "ok:" and the body,
// /401 a JSON error, /latin1 bytes that are not UTF-8, /separators text with U+2028
// and U+2029, /slow answers after two seconds, /cookie sets a cookie, /redirect sends
// to /echo, /register answers a registration with the token "tk-int-1", /bytes/N answers N
// bytes (chunked, without a length, with ?chunked).
class TestServer {
public:
    // Null when the host cannot be bound, as "::1" on a machine without IPv6 loopback.
    static std::unique_ptr<TestServer> plain(const std::string& host = "127.0.0.1") {
        return start(std::make_unique<httplib::Server>(), host);
    }
    static std::unique_ptr<TestServer> tls() {
        const auto& c = TestCertificate::get();
        if (c.cert.empty()) return nullptr;
        return start(std::make_unique<httplib::SSLServer>(c.cert.c_str(), c.key.c_str()), "127.0.0.1");
    }
    ~TestServer() {
        // stop() makes the listening call return so that join() can finish. The handlers use this
        // object's mutex and list, so their thread must end before the members go. After a failed
        // bind there is no thread to join.
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& scheme, const std::string& host, const std::string& path) const {
        return scheme + "://" + host + ":" + std::to_string(port_) + path;
    }
    // Returns a copy, so a test can walk it while further requests arrive.
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    static std::unique_ptr<TestServer> start(std::unique_ptr<httplib::Server> server, const std::string& host) {
        // The constructor is private, which std::make_unique cannot reach.
        auto t = std::unique_ptr<TestServer>(new TestServer());
        t->server_ = std::move(server);
        // Handlers are registered before the listening thread exists, so it never sees a
        // half-filled table.
        t->routes();
        t->port_ = t->server_->bind_to_any_port(host.c_str());
        if (t->port_ <= 0) return nullptr;
        // The port is already known here, because binding is done on the caller's thread and only
        // the serving moves to the new one.
        t->thread_ = std::thread([s = t->server_.get()] { s->listen_after_bind(); });
        // Waits up to 2.5 s (500 rounds of 5 ms) for the thread to begin serving, then returns the
        // server either way.
        for (int i = 0; i < 500 && !t->server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return t;
    }

    void routes() {
        // Runs on httplib's worker threads, possibly several at once, hence the lock around the
        // list.
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The inner scope releases the lock before the answer is made; otherwise /slow
                // would block seen() for two seconds.
                std::lock_guard lock(mu_);
                seen_.push_back({req.method, req.path, req.body, req.headers});
            }
            if (req.path == "/echo") {
                res.set_content("ok:" + req.body, "text/plain");
            } else if (req.path == "/401") {
                res.status = 401;
                res.set_content(R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                                "application/json");
            } else if (req.path == "/latin1") {
                // A lone E9 byte opens a three-byte sequence in UTF-8, and nothing follows it.
                res.set_content("caf\xE9", "text/plain");
            } else if (req.path == "/separators") {
                res.set_content("{\"t\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\"}", "application/json");
            } else if (req.path == "/slow") {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                res.set_content("late", "text/plain");
            } else if (req.path == "/cookie") {
                res.set_header("Set-Cookie", "session=abc; Path=/");
                res.set_content("cookie", "text/plain");
            } else if (req.path == "/redirect") {
                // A client that follows this shows up in seen() as a second request, for /echo.
                res.set_redirect("/echo");
            } else if (req.path.rfind("/bytes/", 0) == 0) {
                // That many bytes of "a", with their length declared, or chunked without it.
                size_t n = std::stoull(req.path.substr(7));
                // httplib calls this repeatedly with the offset reached so far. For n = 65537 in
                // chunked form it writes 65536 bytes at offset 0, one byte at 65536, and ends at
                // 65537.
                auto give = [n](size_t offset, size_t room, httplib::DataSink& sink) {
                    // One shared 64 KiB block serves every size, so a 64 MiB answer is never built
                    // in memory.
                    static const std::string block(1 << 16, 'a');
                    if (offset >= n) {
                        // Without a declared length, done() is what marks the end of a chunked
                        // body.
                        sink.done();
                        return true;
                    }
                    // A failed write returns false, which ends the transfer when the client has
                    // hung up.
                    return sink.write(block.data(), std::min({n - offset, room, block.size()}));
                };
                if (req.has_param("chunked"))
                    res.set_chunked_content_provider(
                        "text/plain", [give](size_t offset, httplib::DataSink& sink) { return give(offset, 1 << 16, sink); });
                else
                    res.set_content_provider(n, "text/plain", give);
            } else if (req.path == "/register") {
                res.status = 201;
                res.set_content(R"({"token":"tk-int-1","id":"acct-1"})", "application/json");
            } else {
                res.status = 404;
            }
        };
        // One handler takes every path and chooses by it; methods other than those registered here
        // are not recorded.
        server_->Get(".*", handle);
        server_->Post(".*", handle);
    }

    TestServer() = default;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Guards seen_, and is mutable so that the const seen() can lock it.
    mutable std::mutex mu_;
    std::vector<SeenRequest> seen_;
};

// Takes one request on 127.0.0.1 and keeps its head exactly as it came over the wire.
class RawCapture {
public:
    RawCapture() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The socket listens before the port is published, so a client may connect before the
        // thread reaches accept(). On failure port() stays 0 and no thread starts.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string data;
            char buf[4096];
            // The whole text is searched after each read, because the blank line may be split
            // between two of them.
            while (data.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, static_cast<size_t>(n));
            }
            {
                // Kept before the reply goes out: the test reads it once it has the answer.
                std::lock_guard lock(mu_);
                // Adding 2 keeps the last header's CR LF and drops the blank line's. In "GET /
                // HTTP/1.1", "Host: a" and a blank line, the match is at 23 and 25 characters are
                // kept.
                head_ = data.substr(0, data.find("\r\n\r\n") + 2);
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // The size less one leaves out the terminating NUL, and MSG_NOSIGNAL turns a vanished
            // client into an error instead of a SIGPIPE that would end the test program.
            ssize_t ignored = send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            (void)ignored;
            close(c);
        });
    }
    ~RawCapture() {
        // Wakes a thread still blocked in accept() when no client ever came. The descriptor is
        // closed only after the join, so its number cannot be reused while the thread holds it.
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // The request line and every header line, each ending in CR LF.
    std::string head() const {
        std::lock_guard lock(mu_);
        return head_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::string head_;
};

// A port on 127.0.0.1 where nothing listens.
inline int closedPort() {
    // Binding to port 0 makes the kernel pick a free one, which is read back and released without
    // ever listening. The result is 0 when either call fails.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

}  // namespace wenmar::aitest
