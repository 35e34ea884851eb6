// The relay end to end over real sockets: the bridge, the HTTP client and local
// HTTP and HTTPS servers. Keys come from a fake keyring; storage has its own tests.
#include "TestServer.h"
#include "ai/AIBridge.h"
#include "base/Http.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSecretStore.h"

#include <gtest/gtest.h>

using namespace wenmar;
using base::Json;
using aitest::TestServer;

namespace {

// The refusal text is compared inside whole result objects, so it must match the bridge's wording
// to the last character.
const std::string kBad = "接口地址不对：需要 https 开头的地址。";

// A test first makes its server, then calls makeBridge() with the client options it wants, then
// relay() once per request. Members are destroyed in reverse order: the bridge goes first, then
// the web view, the client and the platform that the bridge was built from, and the servers last.
class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        // A bundle named in the caller's environment must not decide what is trusted here; the
        // tests choose that through Http::Options alone.
        unsetenv("WENMAR_CA_BUNDLE");
        // The pair is service and account. "claude" has to match the provider that relay() sends,
        // and "sk-test" is the value later looked for in the headers.
        secrets.stored.emplace(std::make_pair(std::string(ai::AIBridge::service), "claude"), "sk-test");
        fp.platform.secrets = &secrets;
        setenv("XDG_DATA_HOME", fp.dir.path().c_str(), 1);
    }

    // A bridge on its own client, as the composition root makes them.
    void makeBridge(base::Http::Options options) {
        // On a second call in one test the old bridge must go before the assignment below destroys
        // the client it was given. The platform's raw pointer is then set anew before the next
        // bridge is built from it.
        bridge.reset();
        http = std::make_unique<base::Http>(std::move(options));
        fp.platform.http = http.get();
        bridge = std::make_shared<ai::AIBridge>(fp.platform);
        bridge->setWebView(web);
    }
    base::Http::Options trusting() {
        base::Http::Options o;
        // The test certificate is self-signed, so it serves as its own root and is all the bundle
        // needs.
        o.caBundle = aitest::TestCertificate::get().cert;
        return o;
    }

    // Sends "request" and waits for its answer; the result object, or null on none.
    Json relay(const std::string& url, Json extra = Json::object()) {
        Json body = {{"cmd", "request"}, {"id", "r1"}, {"provider", "claude"}, {"url", url}};
        // Top-level fields in "extra" are added, or replace those above: {{"body", "{}"}} adds a
        // body, while a "url" there would win over the argument.
        body.update(extra);
        // Earlier scripts are dropped so that index 0 below is the answer to this request.
        web->scripts.clear();
        bridge->onMessage(body);
        const std::string head = "window.__aiNative && window.__aiNative.done(\"r1\", ";
        // Up to 1500 rounds of 10 ms give about 15 s, well beyond the two seconds of /slow.
        // Draining on this thread runs the work queued on the fake loop, which a plain sleep would
        // leave waiting.
        for (int i = 0; i < 1500; ++i) {
            fp.loop.drain();
            if (!web->scripts.empty()) {
                last = web->scripts.at(0);
                // The script must be the head, one JSON value and a closing parenthesis. From
                // done("r1", {"status":200}) the cut below drops the head and the last character,
                // leaving {"status":200}. Any other shape gives null, with the script kept in
                // "last" for the failure message.
                if (last.rfind(head, 0) != 0 || last.back() != ')') return nullptr;
                return Json::parse(last.substr(head.size(), last.size() - head.size() - 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    // Servers outlive the client, whose kept-alive connections they would wait out.
    std::unique_ptr<TestServer> server, other;
    fakes::FakePlatform fp;
    fakes::FakeSecretStore secrets;
    std::unique_ptr<base::Http> http;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<ai::AIBridge> bridge;
    std::string last;  // the last answer's script
};

TEST_F(Relay, HttpsCarriesTheBodyAndThePagesHeadersOnly) {
    server = TestServer::tls();
    ASSERT_TRUE(server) << "no test certificate or server";
    makeBridge(trusting());
    std::string body = R"({"model":"m","messages":[{"role":"user","content":"你好"}]})";
    auto result = relay(server->url("https", "127.0.0.1", "/echo"),
                        {{"body", body},
                         {"headers",
                          {{"x-api-key", "{{KEY}}"},
                           {"Authorization", "Bearer {{KEY}}"},
                           {"x-twice", "{{KEY}}:{{KEY}}"},
                           {"anthropic-version", "2023-06-01"},
                           {"x-number", 3},
                           // The transport's own fields are not the page's to set.
                           {"Content-Length", "0"},
                           {"host", "elsewhere.example"},
                           {"Transfer-Encoding", "chunked"},
                           {"CONNECTION", "close"},
                           {"Expect", "100-continue"},
                           {"upgrade", "h2c"}}}});
    // Comparing the whole object also proves that no "error" field came along.
    EXPECT_EQ(result, (Json{{"status", 200}, {"text", "ok:" + body}}));
    auto seen = server->seen();
    // Exactly one request: nothing was sent twice or ahead of it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].header("x-api-key"), "sk-test");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(seen[0].header("x-twice"), "sk-test:sk-test");
    EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
    // A header whose value is not a string is left out, and the client adds none of its own
    // defaults. httplib compares header names without regard to case, so "CONNECTION" from the
    // page would be found as "Connection".
    for (const char* none : {"x-number", "Content-Type", "Accept", "User-Agent", "Expect", "Cookie",
                             "Transfer-Encoding", "Connection", "Upgrade"})
        EXPECT_FALSE(seen[0].has(none)) << none;
    // The page asked for "0", but the true length in bytes is sent; the two Chinese characters
    // count as six.
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(seen[0].header("Host").rfind("127.0.0.1:", 0), 0u) << seen[0].header("Host");
    // The key went nowhere but into the headers the page named.
    EXPECT_EQ(last.find("sk-test"), std::string::npos);
}

TEST_F(Relay, HttpsToAnUntrustedCertificateCannotConnect) {
    server = TestServer::tls();
    ASSERT_TRUE(server);
    // Default options name no bundle, so nothing vouches for the self-signed certificate.
    makeBridge({});
    auto result = relay(server->url("https", "127.0.0.1", "/echo"));
    ASSERT_TRUE(result.is_object()) << last;
    EXPECT_EQ(result["status"], 0);
    std::string error = result.value("error", "");
    EXPECT_EQ(error.rfind("连不上：", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("连不上：").size());
    // The handshake fails before any HTTP is sent, so the handler never runs.
    EXPECT_TRUE(server->seen().empty());
}

TEST_F(Relay, AnswersPassThroughOverPlainHttpToLoopback) {
    server = TestServer::plain();
    ASSERT_TRUE(server);
    makeBridge({});
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto result = relay(server->url("http", host, "/401"), {{"body", "{}"}});
        // An HTTP error status is still an answer: the provider's status and text come through,
        // without an "error" field.
        EXPECT_EQ(result, (Json{{"status", 401},
                                {"text", R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})"}}))
            << host;
    }
    // Not UTF-8: an empty text.
    EXPECT_EQ(relay(server->url("http", "127.0.0.1", "/latin1")), (Json{{"status", 200}, {"text", ""}}));
    // U+2028 and U+2029 arrive escaped, so the script stays valid.
    auto result = relay(server->url("http", "127.0.0.1", "/separators"));
    // The literal is split because a hex escape swallows every hex digit after it, and "b" and "c"
    // are hex digits.
    EXPECT_EQ(result, (Json{{"status", 200}, {"text", "{\"t\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\"}"}}));
    // Parsing has already turned the escapes back into characters, so only the raw script shows
    // how they travelled.
    EXPECT_NE(last.find("a\\u2028b\\u2029c"), std::string::npos) << last;
    EXPECT_EQ(last.find("\xE2\x80\xA8"), std::string::npos);
}

TEST_F(Relay, TimeOutAndRefusedConnection) {
    server = TestServer::plain();
    ASSERT_TRUE(server);
    base::Http::Options quick;
    // Half a second runs out well before /slow answers at two seconds.
    quick.resourceTimeout = 0.5;
    makeBridge(quick);
    EXPECT_EQ(relay(server->url("http", "127.0.0.1", "/slow")),
              (Json{{"status", 0}, {"text", ""}, {"error", "请求超时，检查网络或接口地址。"}}));

    // A fresh client without the short limit, so that the failure below comes from the refused
    // connection and not from the timeout.
    makeBridge({});
    auto result = relay("http://127.0.0.1:" + std::to_string(aitest::closedPort()) + "/v1");
    ASSERT_TRUE(result.is_object()) << last;
    EXPECT_EQ(result["status"], 0);
    EXPECT_EQ(result["text"], "");
    std::string error = result.value("error", "");
    EXPECT_EQ(error.rfind("连不上：", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("连不上：").size()) << "curl's own words follow";
}

TEST_F(Relay, AnAnswerOver64MiBIsATransportFailure) {
    server = TestServer::plain();
    ASSERT_TRUE(server);
    makeBridge({});
    // 64 << 20 is 67108864 bytes. One byte more must fail, while exactly this many must pass.
    const size_t limit = size_t(64) << 20;
    // Declared too long, and found too long on the way.
    for (const char* how : {"", "?chunked"}) {
        auto result = relay(server->url("http", "127.0.0.1", "/bytes/" + std::to_string(limit + 1) + how));
        // Only the first 200 characters are printed, since a wrongly accepted answer would put 64
        // MiB into the log.
        ASSERT_TRUE(result.is_object()) << how << " " << last.substr(0, 200);
        EXPECT_EQ(result["status"], 0) << how;
        // Comparing sizes through a reference avoids copying the text, or printing it on failure.
        EXPECT_EQ(result["text"].get_ref<const std::string&>().size(), 0u) << how;
        EXPECT_EQ(result.value("error", ""), "回答太大：超过 64 MiB。") << how;
    }
    // The chunked form has no declared length, so this checks the limit on the bytes counted while
    // they arrive.
    auto whole = relay(server->url("http", "127.0.0.1", "/bytes/" + std::to_string(limit) + "?chunked"));
    ASSERT_TRUE(whole.is_object()) << last.substr(0, 200);
    EXPECT_EQ(whole["status"], 200);
    EXPECT_EQ(whole["text"].get_ref<const std::string&>().size(), limit);
    EXPECT_FALSE(whole.contains("error"));
}

TEST_F(Relay, PlainHttpElsewhereIsRefusedBeforeAnyTraffic) {
    server = TestServer::plain();
    other = TestServer::plain("::1");  // absent where the machine has no IPv6 loopback
    ASSERT_TRUE(server);
    makeBridge({});
    std::vector<std::string> urls = {"http://api.example.com/v1", "http://172.16.0.1/v1", "http://10.example.com/v1",
                                     "http://192.168.example.com/v1"};
    if (other) urls.push_back(other->url("http", "[::1]", "/echo"));
    for (const auto& url : urls)
        EXPECT_EQ(relay(url), (Json{{"status", 0}, {"text", ""}, {"error", kBad}})) << url;
    if (other) {
        EXPECT_TRUE(other->seen().empty());
    }
    EXPECT_TRUE(server->seen().empty());
}

}  // namespace
