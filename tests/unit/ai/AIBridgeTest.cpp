/*
 * Tests the bridge between a web page and the AI services, with fakes for the secret store, HTTP
 * and the main loop. A page message goes in through onMessage, and the effects are read back as
 * stored secrets, recorded requests, opened links and scripts run in the web view. Answers are
 * posted to the loop, so a test must drain it before it sees them; several tests check the state
 * before draining to prove that delay. The static helpers for local hosts and JSON text are tested
 * on their own at the end.
 */
#include "ai/AIBridge.h"
#include "fakes/FakeHttp.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace wenmar;
using base::Json;

namespace {

const std::string kBad = "接口地址不对：需要 https 开头的地址。";
// Has to match the service name the bridge uses, or the keys planted by storeKey would not be
// found.
const std::string kService = "com.tolvanek.mirlet.shell.ai";

// Both arguments are JSON text already, so a string id must arrive with its quotes: "\"r1\"", not
// "r1".
std::string doneScript(const std::string& idJson, const std::string& resultJson) {
    return "window.__aiNative && window.__aiNative.done(" + idJson + ", " + resultJson + ")";
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", fp.dir.path().c_str(), 1);
        fp.platform.secrets = &secrets;
        fp.platform.http = &http;
        bridge = std::make_shared<ai::AIBridge>(fp.platform);
        bridge->setWebView(web);
    }

    // Delivers a page message and runs what it posted; returns the scripts it caused.
    std::vector<std::string> send(const Json& body) {
        // Scripts pile up in the fake view, so the count before the message marks where this
        // message's own scripts begin.
        size_t before = web->scripts.size();
        bridge->onMessage(body);
        fp.loop.drain();
        return {web->scripts.begin() + static_cast<long>(before), web->scripts.end()};
    }

    // Uses emplace, which leaves an existing entry alone: a second call for the same provider does
    // not change the key.
    void storeKey(const std::string& provider, const std::string& key) {
        secrets.stored.emplace(std::make_pair(kService, provider), key);
    }

    // A valid request by default. Fields in extra replace those of the same name, so a case can
    // break a single field, such as the provider or the id.
    Json request(const std::string& url, Json extra = Json::object()) {
        Json body = {{"cmd", "request"}, {"id", "r1"}, {"provider", "openai"}, {"url", url}};
        body.update(extra);
        return body;
    }

    fakes::FakePlatform fp;
    fakes::FakeSecretStore secrets;
    fakes::FakeHttp http;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<ai::AIBridge> bridge;
};

TEST_F(Bridge, MalformedMessagesGetNoAnswerAndChangeNothing) {
    storeKey("openai", "sk-1");
    // Covers wrong shapes (a bare string, an array), missing or mistyped fields, an unknown
    // provider for setKey, and links that are not https. A request without a text id is silent
    // too, as an answer could not be matched to it.
    const Json bodies[] = {
        "setKey",
        Json::array({"cmd", "hasKeys"}),
        Json::object(),
        {{"cmd", 3}},
        {{"cmd", "delete"}},
        {{"cmd", "setKey"}, {"provider", "gemini"}, {"key", "k"}},
        {{"cmd", "setKey"}, {"provider", 1}, {"key", "k"}},
        {{"cmd", "setKey"}, {"key", "k"}},
        {{"cmd", "request"}, {"provider", "openai"}, {"url", "https://api.example.com"}},
        {{"cmd", "request"}, {"id", 7}, {"provider", "openai"}, {"url", "https://api.example.com"}},
        {{"cmd", "open"}, {"url", "http://example.com"}},
        {{"cmd", "open"}, {"url", "mailto:someone@example.com"}},
        {{"cmd", "open"}, {"url", "not a link"}},
        {{"cmd", "open"}},
    };
    for (const auto& b : bodies) EXPECT_TRUE(send(b).empty()) << b.dump();
    EXPECT_TRUE(secrets.calls().empty());
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(fp.workspace.opened.empty());
    // The key stored at the start must survive, including the bare "delete" command and the setKey
    // messages.
    EXPECT_EQ(secrets.items(kService).at("openai"), "sk-1");
}

TEST_F(Bridge, KeysReportListsEveryProviderAndTheCapabilities) {
    storeKey("deepseek", "sk-d");
    bridge->onMessage({{"cmd", "hasKeys"}});
    EXPECT_TRUE(web->scripts.empty()) << "answers come later, never at once";
    fp.loop.drain();
    ASSERT_EQ(web->scripts.size(), 1u);
    // The whole script is compared, so the order matters: names come out alphabetically, with the
    // two login capabilities sorted in among the providers.
    EXPECT_EQ(web->scripts[0],
              "window.__aiNative && window.__aiNative.keys({\"claude\":false,\"deepseek\":true,"
              "\"loginWindow\":true,\"nativeLogin\":true,\"openai\":false,\"wenmar\":false})");
}

TEST_F(Bridge, SetKeyTrimsStoresAndReports) {
    // The key ends in U+3000, the full-width space of Chinese input, so trimming has to go beyond
    // ASCII blanks.
    auto scripts = send({{"cmd", "setKey"}, {"provider", "openai"}, {"key", " \t\n sk-new\r\n\u3000"}});
    EXPECT_EQ(secrets.items(kService).at("openai"), "sk-new");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("\"openai\":true"), std::string::npos);

    // Missing, non-text or blank keys remove it.
    for (const Json& key : {Json(), Json(5), Json(" \n ")}) {
        // Stored anew in each round, because the round before removed it; otherwise the count of 0
        // would prove nothing.
        storeKey("claude", "sk-c");
        Json body = {{"cmd", "setKey"}, {"provider", "claude"}};
        if (!key.is_null()) body["key"] = key;
        scripts = send(body);
        EXPECT_EQ(secrets.items(kService).count("claude"), 0u) << key.dump();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_NE(scripts[0].find("\"claude\":false"), std::string::npos);
    }
}

TEST_F(Bridge, RequestSendsBodyAndHeadersWithTheKeyAndNothingElse) {
    storeKey("openai", "sk-1");
    send(request("https://api.example.com/v1/chat",
                 {{"body", "{\"q\":\"你好\"}"},
                  {"headers",
                   {{"Authorization", "Bearer {{KEY}}"},
                    {"x-twice", "{{KEY}}/{{KEY}}"},
                    {"x-number", 5},
                    {"x-flag", true},
                    {"x-plain", "v"}}}}));
    auto sent = http.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, "https://api.example.com/v1/chat");
    EXPECT_EQ(sent[0].body, "{\"q\":\"你好\"}");
    ASSERT_TRUE(sent[0].timeout);
    EXPECT_EQ(*sent[0].timeout, 60);
    using H = std::vector<std::pair<std::string, std::string>>;
    // The placeholder is replaced at each occurrence, so "{{KEY}}/{{KEY}}" becomes "sk-1/sk-1".
    // The number and the flag are dropped rather than turned into text, and the rest arrive in
    // name order.
    EXPECT_EQ(sent[0].headers, (H{{"Authorization", "Bearer sk-1"}, {"x-plain", "v"}, {"x-twice", "sk-1/sk-1"}}));
    EXPECT_TRUE(web->scripts.empty());

    // Without body and headers: an empty body and no header at all.
    send(request("https://api.example.com/v1/chat", {{"body", 12}, {"headers", "Bearer {{KEY}}"}}));
    sent = http.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, "");
    EXPECT_TRUE(sent[1].headers.empty());
}

TEST_F(Bridge, AnswersHopToTheMainThreadAndCarryStatusTextAndError) {
    storeKey("openai", "sk-1");
    struct Case {
        base::HttpResponse response;
        std::string result;
    };
    using Kind = base::HttpError::Kind;
    // A server's error status is an ordinary answer without "error", while a transport failure
    // adds one and keeps any status and text received. Bytes that are not UTF-8 give an empty
    // text. U+2028 and U+2029 come out escaped. The split literal stops "\xA8" from taking the
    // following b as another hex digit.
    const Case cases[] = {
        {{401, "{\"error\":\"bad key\"}", {}}, R"({"status":401,"text":"{\"error\":\"bad key\"}"})"},
        {{200, "a\xE2\x80\xA8" "b\xE2\x80\xA9", {}}, R"({"status":200,"text":"a\u2028b\u2029"})"},
        {{200, "\xFF\xFEnot text", {}}, R"({"status":200,"text":""})"},
        {{0, "", base::HttpError{Kind::TimedOut, "Operation timed out"}},
         R"({"error":"请求超时，检查网络或接口地址。","status":0,"text":""})"},
        {{0, "", base::HttpError{Kind::Failed, "Couldn't connect to server"}},
         R"({"error":"连不上：Couldn't connect to server","status":0,"text":""})"},
        {{502, "partial", base::HttpError{Kind::Failed, "Recv failure"}},
         R"({"error":"连不上：Recv failure","status":502,"text":"partial"})"},
    };
    size_t i = 0;
    for (const auto& c : cases) {
        send(request("https://api.example.com/v1"));
        web->scripts.clear();
        // The fake keeps all requests in order, so the i-th case answers the i-th request.
        http.answer(i++, c.response);
        EXPECT_TRUE(web->scripts.empty());
        fp.loop.drain();
        ASSERT_EQ(web->scripts.size(), 1u);
        EXPECT_EQ(web->scripts[0], doneScript("\"r1\"", c.result));
    }
}

TEST_F(Bridge, PlainHttpOnlyToLocalHosts) {
    storeKey("openai", "sk-1");
    storeKey("wenmar", "token");
    struct Case {
        Json url;
        bool relayed;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", true},
        {"HTTPS://api.example.com/v1", true},
        {"http://localhost:8080/v1", true},
        {"http://LOCALHOST/v1", true},
        {"http://127.0.0.1:11434/api/chat", true},
        {"http://studio.local/v1", true},
        {"http://10.0.0.5/v1", true},
        {"http://192.168.1.20:1234/v1", true},
        {"http://api.example.com/v1", false},
        {"http://172.16.0.1/v1", false},
        {"http://172.31.255.255/v1", false},
        {"http://[::1]:8080/v1", false},
        {"http://10.example.com/v1", false},
        {"http://192.168.example.com/v1", false},
        {"http://127.0.0.2/v1", false},
        {"ftp://127.0.0.1/file", false},
        {"wss://api.example.com/v1", false},
        {"api.example.com/v1", false},
        {"https://", false},
        {"not a url", false},
        {42, false},
        {Json(), false},
    };
    size_t relayed = 0;
    for (const auto& c : cases) {
        Json body = request("");
        // A null in the table stands for a message with no "url" field at all; the 42 above it
        // tests a field of the wrong type.
        if (c.url.is_null()) body.erase("url");
        else body["url"] = c.url;
        auto scripts = send(body);
        if (c.relayed) {
            EXPECT_TRUE(scripts.empty()) << c.url.dump();
            EXPECT_EQ(http.requests().size(), ++relayed) << c.url.dump();
        } else {
            ASSERT_EQ(scripts.size(), 1u) << c.url.dump();
            EXPECT_EQ(scripts[0], doneScript("\"r1\"", Json{{"error", kBad}, {"status", 0}, {"text", ""}}.dump()));
            // The count must stay where the last relayed case left it, which shows that the
            // refusal happened before any request was made.
            EXPECT_EQ(http.requests().size(), relayed) << c.url.dump();
        }
    }
    // A provider outside the list gets the same answer; "wenmar" is relayed like any other.
    auto scripts = send(request("https://api.example.com/v1", {{"provider", "gemini"}}));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find(kBad), std::string::npos);
    EXPECT_TRUE(send(request("https://wenmar.example.com/x", {{"provider", "wenmar"}})).empty());
    EXPECT_EQ(http.requests().size(), relayed + 1);
}

TEST_F(Bridge, NoKeyIsAnsweredBeforeAnyTraffic) {
    // The quote inside the id checks that it is escaped again on its way into the script; pasted
    // in raw, it would end the string early.
    auto scripts = send(request("https://api.example.com/v1", {{"id", "a\"b"}}));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], doneScript(R"("a\"b")", R"({"error":"还没有保存密钥。","status":0,"text":""})"));
    EXPECT_TRUE(http.requests().empty());
}

// Two requests are left pending so that each can be answered after a different owner has gone: the
// first without a web view, the second without a bridge. The test passes by getting through both
// without a crash.
TEST_F(Bridge, LateAnswersAreDropped) {
    storeKey("openai", "sk-1");
    send(request("https://api.example.com/v1"));
    send(request("https://api.example.com/v2"));
    web.reset();  // the page's web view is gone
    http.answer(0, {200, "x", {}});
    fp.loop.drain();
    bridge.reset();  // and then the bridge
    http.answer(1, {200, "y", {}});
    fp.loop.drain();  // nothing left to run into
    SUCCEED();
}

TEST_F(Bridge, OpenHandsHttpsLinksToTheBrowserLater) {
    // Calls onMessage directly instead of send(), which would drain the loop and hide that the
    // opening is deferred. The query and fragment must reach the browser unchanged.
    bridge->onMessage({{"cmd", "open"}, {"url", "https://example.com/help?x=1#top"}});
    EXPECT_TRUE(fp.workspace.opened.empty());
    fp.loop.drain();
    EXPECT_EQ(fp.workspace.opened, std::vector<std::string>{"https://example.com/help?x=1#top"});
    EXPECT_TRUE(web->scripts.empty());
}

TEST_F(Bridge, SignInAndRegistrationCallbacks) {
    bridge->loginResult({{"ok", true}});
    bridge->registered({{"token", false}});
    fp.loop.drain();
    // The login script also checks that the page defines a login function before calling it; the
    // registered script checks for __aiNative alone.
    EXPECT_EQ(web->scripts, (std::vector<std::string>{
                                "window.__aiNative && window.__aiNative.login && window.__aiNative.login({\"ok\":true})",
                                "window.__aiNative && window.__aiNative.registered({\"token\":false})"}));
}

TEST(AIBridgeStatics, IsLocal) {
    struct Case {
        std::optional<std::string> host;
        bool local;
    };
    const Case cases[] = {
        {std::nullopt, false},     {"localhost", true},     {"LocalHost", true},       {"127.0.0.1", true},
        {"nas.local", true},       {"NAS.LOCAL", true},     {"local", false},          {"10.0.0.1", true},
        {"10.255.255.255", true},  {"192.168.0.1", true},   {"192.168.1.300", false},  {"10.1.2", false},
        {"10.1.2.3.4", false},     {"10.example.com", false}, {"10.1.2.3.example.com", false},
        {"192.168.example", false}, {"172.16.0.1", false},  {"[::1]", false},          {"::1", false},
        {"127.0.0.2", false},      {"example.com", false},  {"", false},               {"10..1.2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ai::AIBridge::isLocal(c.host), c.local) << c.host.value_or("(none)");
}

TEST(AIBridgeStatics, Json) {
    EXPECT_EQ(ai::AIBridge::json("a"), "\"a\"");
    EXPECT_EQ(ai::AIBridge::json(1.5), "1.5");
    EXPECT_EQ(ai::AIBridge::json(true), "true");
    EXPECT_EQ(ai::AIBridge::json(Json{{"t", "x\xE2\x80\xA8y"}}), "{\"t\":\"x\\u2028y\"}");
    // 0xC3 opens a two-byte UTF-8 sequence that "(" cannot complete. Such text yields "null",
    // which is still valid in a script, instead of an exception.
    EXPECT_EQ(ai::AIBridge::json("\xC3("), "null");
}

}  // namespace
