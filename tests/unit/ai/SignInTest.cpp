// "register", "appleLogin" and "webLogin" through the channel, with fakes.
#include "ai/AIBridge.h"
#include "ai/LoginWindow.h"
#include "base/Files.h"
#include "fakes/FakeAppleSignIn.h"
#include "fakes/FakeHttp.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/FakeWebWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace wenmar;
using base::Json;

namespace {

// Has to equal the service name the bridge uses for its keys, or the seeded and stored tokens
// below would not be found.
const std::string kService = "com.tolvanek.mirlet.shell.ai";
// Expected for every refused url in RegisterAddressRule, whatever is wrong with it: a missing url
// gets the same text as a forbidden host.
const std::string kBadAddress = "Wenmar 服务地址不对：需要 https 开头的地址。";

// The exact script text, since tests compare whole strings: key order and spacing in resultJson
// matter. The guard in front makes the script do nothing on a page without __aiNative.
std::string registeredScript(const std::string& resultJson) {
    return "window.__aiNative && window.__aiNative.registered(" + resultJson + ")";
}
// Has one guard more than registeredScript, so a page that defines __aiNative but no login handler
// raises no error.
std::string loginScript(const std::string& resultJson) {
    return "window.__aiNative && window.__aiNative.login && window.__aiNative.login(" + resultJson + ")";
}

// Wires an AIBridge to fakes for the keyring, HTTP, Apple sign-in and web windows. Messages go in
// through onMessage, and what the page would see is read from web->scripts.
class SignIn : public ::testing::Test {
protected:
    // The data folder and the fakes are in place before the bridge is built from the platform, so
    // nothing here reaches a real keyring or the network.
    void SetUp() override {
        setenv("XDG_DATA_HOME", fp.dir.path().c_str(), 1);
        fp.platform.secrets = &secrets;
        fp.platform.http = &http;
        fp.platform.appleSignIn = &apple;
        fp.platform.webWindows = &windows;
        bridge = std::make_shared<ai::AIBridge>(fp.platform);
        bridge->setWebView(web);
        bridge->setPageWindow([this] { return pageWindow.get(); });
        pageWindow->visible = true;
        pageWindow->setFrame({1000, 200, 400, 700});
    }
    // The current login window is static and would otherwise outlive the test, taking a window
    // made from this test's fakes into the next one.
    void TearDown() override { ai::LoginWindow::current.reset(); }

    // Delivers a message, runs the queued work and returns just the scripts added by it. Tests
    // that need to see the state before the queue runs call onMessage themselves.
    std::vector<std::string> send(const Json& body) {
        size_t before = web->scripts.size();
        bridge->onMessage(body);
        fp.loop.drain();
        return since(before);
    }
    std::vector<std::string> since(size_t before) const {
        return {web->scripts.begin() + static_cast<long>(before), web->scripts.end()};
    }
    // Answers the last request sent and returns the scripts that follow.
    std::vector<std::string> answer(base::HttpResponse response) {
        size_t before = web->scripts.size();
        // Takes the index of the newest request, so at least one must have been sent. With none,
        // size() - 1 would wrap around to a huge number.
        http.answer(http.requests().size() - 1, std::move(response));
        fp.loop.drain();
        return since(before);
    }
    // Entries of extra are merged last, so they add to the default body and would replace a url
    // given there.
    Json registration(Json extra = Json::object()) {
        Json body = {{"cmd", "register"}, {"url", "https://svc.example.com/register"}};
        body.update(extra);
        return body;
    }

    fakes::FakePlatform fp;
    fakes::FakeSecretStore secrets;
    fakes::FakeHttp http;
    fakes::FakeAppleSignIn apple;
    fakes::FakeWebWindowFactory windows;
    std::unique_ptr<fakes::FakeWindow> pageWindow = std::make_unique<fakes::FakeWindow>(platform::WindowSpec{});
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    // Declared last and so destroyed first, while the fakes it was given still exist.
    std::shared_ptr<ai::AIBridge> bridge;
};

TEST_F(SignIn, RegisterAddressRule) {
    // The url is a Json, so the table can hold a number as well as text. Null stands for a message
    // without the field.
    struct Case {
        Json url;
        bool sent;
    };
    const Case cases[] = {
        {"https://svc.example.com/register", true}, {"HTTPS://svc.example.com/r", true},
        {"http://nas.local/r", true},               {"http://localhost:8080/r", true},
        {"http://127.0.0.1/r", true},               {"http://10.0.0.2/r", true},
        {"http://svc.example.com/r", false},        {"http://172.16.0.1/r", false},
        {"http://[::1]/r", false},                  {"http://10.example.com/r", false},
        {"ftp://svc.example.com/r", false},         {"not a url", false},
        {Json(), false},                            {5, false},
    };
    for (const auto& c : cases) {
        Json body = {{"cmd", "register"}};
        if (!c.url.is_null()) body["url"] = c.url;
        size_t before = http.requests().size();
        auto scripts = send(body);
        if (c.sent) {
            EXPECT_EQ(http.requests().size(), before + 1) << c.url.dump();
            // An accepted address gives the page nothing yet: its script comes with the answer,
            // which this test never sends.
            EXPECT_TRUE(scripts.empty()) << c.url.dump();
        } else {
            EXPECT_EQ(http.requests().size(), before) << c.url.dump();
            EXPECT_EQ(scripts, std::vector<std::string>{registeredScript(R"({"error":")" + kBadAddress + "\"}")})
                << c.url.dump();
        }
    }
}

TEST_F(SignIn, RegisterPostsThePagesBodyAsJsonAndNothingElse) {
    // No body, a body that is not a string, and a string that already holds JSON. The first two
    // are sent as {}, the third unchanged.
    for (const Json& given : {Json(), Json(7), Json(R"({"name":"小明"})")}) {
        Json extra = Json::object();
        if (!given.is_null()) extra["body"] = given;
        send(registration(extra));
        auto r = http.requests().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.url, "https://svc.example.com/register");
        EXPECT_EQ(r.timeout, 60.0);
        using Headers = std::vector<std::pair<std::string, std::string>>;
        // Compares the whole list, so an additional header, such as one carrying a key, would fail
        // here.
        EXPECT_EQ(r.headers, (Headers{{"content-type", "application/json"}}));
        EXPECT_EQ(r.body, given.is_string() ? given.get<std::string>() : "{}");
    }
}

TEST_F(SignIn, RegisterAnswerTable) {
    // Forty arrays inside one another, 80 characters. An answer holding this is treated as
    // unreadable, so its "message" is not shown and the status text is used.
    std::string deep = std::string(40, '[') + std::string(40, ']');
    // With transport set, the request failed before an HTTP answer came, and the status is 0.
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> transport;
        std::string result;
    };
    // Success needs a good status, a token that is not empty and an id that is a string: the 404
    // has both fields and still fails, as does the 201 with id 7. On failure the server's message
    // is shown if there is one, otherwise a text with the status, as in 登记失败（500）. Transport
    // errors carry their own text behind a fixed opening.
    const Case cases[] = {
        {200, R"({"token":"","id":"u-1"})", {}, R"({"error":"登记失败（200）"})"},
        {200, R"({"token":"tk-9"})", {}, R"({"error":"登记失败（200）"})"},
        {201, R"({"token":"tk-9","id":7})", {}, R"({"error":"登记失败（201）"})"},
        {404, R"({"token":"tk-9","id":"u-1"})", {}, R"({"error":"登记失败（404）"})"},
        {409, R"({"message":"这个名字已被登记"})", {}, R"({"error":"这个名字已被登记"})"},
        {200, R"({"token":"tk-9","message":"缺少 id"})", {}, R"({"error":"缺少 id"})"},
        {500, "Internal Server Error", {}, R"({"error":"登记失败（500）"})"},
        {200, R"(["token","id"])", {}, R"({"error":"登记失败（200）"})"},
        {200, R"({"message":"deep","x":)" + deep + "}", {}, R"({"error":"登记失败（200）"})"},
        {302, "", {}, R"({"error":"登记失败（302）"})"},
        {0, "", "Failed to connect to svc.example.com port 443", R"({"error":"连不上 Wenmar 服务：Failed to connect to svc.example.com port 443"})"},
        {0, "", "Operation timed out after 60000 milliseconds", R"({"error":"连不上 Wenmar 服务：Operation timed out after 60000 milliseconds"})"},
    };
    for (const auto& c : cases) {
        // Each row needs its own request, because answer() replies to the newest one.
        send(registration());
        base::HttpResponse response{c.status, c.body, {}};
        if (c.transport) response.error = base::HttpError{base::HttpError::Kind::Failed, *c.transport};
        EXPECT_EQ(answer(response), std::vector<std::string>{registeredScript(c.result)}) << c.body;
    }
    EXPECT_TRUE(secrets.items(kService).empty()) << "no answer above stores a token";
}

TEST_F(SignIn, ARegistrationStoresTheTokenAndNeverShowsIt) {
    // An earlier registration, so the test also covers replacing a token.
    secrets.stored.emplace(std::make_pair(kService, "wenmar"), "tk-old");
    send(registration());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto scripts = answer({201, R"({"token":"tk-secret-9","id":"u-42","extra":1})", {}});
    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    // The result comes first, then a fresh keys report, so the page learns about the new token
    // without asking for it.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], registeredScript(R"({"id":"u-42"})"));
    EXPECT_NE(scripts[1].find("__aiNative.keys("), std::string::npos);
    // The report carries true or false for a provider, not the key itself.
    EXPECT_NE(scripts[1].find("\"wenmar\":true"), std::string::npos);
    EXPECT_EQ(secrets.items(kService).at("wenmar"), "tk-secret-9") << "the newer token replaces the old";
    EXPECT_EQ(bridge->loadKey("wenmar"), "tk-secret-9");
    // Looks through all scripts of the test, not just the two above. The captured output is
    // checked next, so the token may not turn up in a log line either.
    for (const auto& s : web->scripts) EXPECT_EQ(s.find("tk-secret-9"), std::string::npos) << s;
    EXPECT_EQ(out.find("tk-secret-9"), std::string::npos) << out;
}

TEST_F(SignIn, ATokenThatCannotBeStoredIsAFailedRegistration) {
    // The keyring refuses and the key file cannot be written: the token would be gone
    // at the next start, so the page is not told it registered.
    secrets.refuse = true;
    // A plain file takes the folder's name, so keys.json cannot be created below it. Together with
    // the refusing keyring this leaves no place for the token.
    ASSERT_TRUE(base::atomicWrite(fp.dir / "Wenmar", "a file where the folder should be"));
    send(registration());
    auto scripts = answer({201, R"({"token":"tk-9","id":"u-1"})", {}});
    // The server did answer with a valid token and id. The page still gets an error and no id, and
    // no keys report follows.
    EXPECT_EQ(scripts, std::vector<std::string>{registeredScript(R"({"error":"登记失败（本机无法保存登记凭据）"})")});
    // Nor is it used for the run: the keys report and the relay agree with the page.
    auto report = send({{"cmd", "hasKeys"}});
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("\"wenmar\":false"), std::string::npos) << report[0];
    // Counted before the relay attempt, because the registration itself has already sent one
    // request.
    size_t sent = http.requests().size();
    auto relayed = send({{"cmd", "request"}, {"id", "r"}, {"provider", "wenmar"}, {"url", "https://svc.example.com/x"},
                         {"headers", {{"Authorization", "Bearer {{KEY}}"}}}});
    // The header asks for the key through {{KEY}}. With none kept, the relay ends at once with
    // status 0, and the check below shows that no request went out.
    EXPECT_EQ(relayed, std::vector<std::string>{
                           R"(window.__aiNative && window.__aiNative.done("r", {"error":"还没有保存密钥。","status":0,"text":""}))"});
    EXPECT_EQ(http.requests().size(), sent);
}

TEST_F(SignIn, ARegistrationAnsweredAfterTheBridgeIsGoneIsDropped) {
    send(registration());
    // Drops the test's reference while the request is still open. The late answer must neither
    // bring the bridge back nor touch it, and its token is not stored.
    bridge.reset();
    http.answer(0, {201, R"({"token":"tk-9","id":"u-1"})", {}});
    fp.loop.drain();
    EXPECT_TRUE(web->scripts.empty());
    EXPECT_TRUE(secrets.items(kService).empty());
}

TEST_F(SignIn, AppleLoginWithoutACodeShowsNoSheet) {
    // A missing, an empty and a non-string code are all refused before anything is queued for
    // Apple's sheet.
    for (const Json& code : {Json(), Json(""), Json(12)}) {
        Json body = {{"cmd", "appleLogin"}};
        if (!code.is_null()) body["code"] = code;
        EXPECT_EQ(send(body), std::vector<std::string>{loginScript(R"({"error":"no code"})")}) << code.dump();
    }
    EXPECT_TRUE(apple.started.empty());
}

TEST_F(SignIn, AppleLoginOutcomes) {
    using Outcome = platform::AppleSignIn::Outcome;
    using Credential = platform::AppleSignIn::Credential;
    struct Case {
        Outcome outcome;
        std::string result;
    };
    // A credential counts only if its first field is true and its token is valid UTF-8 text. A
    // missing name becomes an empty string and does not fail the login. Without a credential, the
    // flag in the error decides between "cancelled" and the error text.
    const Case cases[] = {
        {{Credential{true, "eyJ.tok", "Ada Lovelace"}, {}},
         R"({"id_token":"eyJ.tok","name":"Ada Lovelace","ok":true,"provider":"apple"})"},
        {{Credential{true, "eyJ.tok", std::nullopt}, {}}, R"({"id_token":"eyJ.tok","name":"","ok":true,"provider":"apple"})"},
        {{Credential{true, std::nullopt, "Ada"}, {}}, R"({"error":"no token"})"},
        {{Credential{true, "\xFF\xFE", "Ada"}, {}}, R"({"error":"no token"})"},
        {{Credential{false, "eyJ.tok", "Ada"}, {}}, R"({"error":"no token"})"},
        {{std::nullopt, {true, "The operation couldn't be completed."}}, R"({"cancelled":true})"},
        {{std::nullopt, {false, "Sign in with Apple is not available on Linux."}},
         R"({"error":"Sign in with Apple is not available on Linux."})"},
    };
    for (const auto& c : cases) {
        bridge->onMessage({{"cmd", "appleLogin"}, {"code", "nonce-1"}});
        // The pointer difference is the row's index: in row 2, two requests have started before
        // the queue runs and three after it.
        EXPECT_EQ(apple.started.size(), size_t(&c - cases)) << "the request starts later, on the main queue";
        fp.loop.drain();
        ASSERT_EQ(apple.started.size(), size_t(&c - cases) + 1);
        const auto& s = apple.started.back();
        // The page's code is passed on unchanged as the nonce of the request.
        EXPECT_EQ(s.request.nonce, "nonce-1");
        EXPECT_TRUE(s.request.fullName && s.request.email);
        EXPECT_EQ(s.anchor, pageWindow.get());
        // Taken after the request has started, so since() returns just what the outcome produced.
        size_t before = web->scripts.size();
        apple.answer(apple.started.size() - 1, c.outcome);
        fp.loop.drain();
        EXPECT_EQ(since(before), std::vector<std::string>{loginScript(c.result)}) << c.result;
    }
}

TEST_F(SignIn, WebLoginTakesHttpsOnly) {
    const Json urls[] = {"http://localhost/login", "http://127.0.0.1:8443/login", "http://example.com/login",
                         "ftp://example.com/login", "wenmar-app:done", "not a url", 3, Json()};
    for (const auto& url : urls) {
        Json body = {{"cmd", "webLogin"}};
        if (!url.is_null()) body["url"] = url;
        EXPECT_EQ(send(body), std::vector<std::string>{loginScript(R"({"error":"bad url"})")}) << url.dump();
    }
    // Refused urls must not even create a window, which would otherwise show up empty.
    EXPECT_TRUE(windows.made.empty());
}

TEST_F(SignIn, WebLoginOpensTheWindowLaterAndForwardsItsResult) {
    bridge->onMessage({{"cmd", "webLogin"}, {"url", "https://id.example.com/login?from=app"}});
    EXPECT_TRUE(windows.made.empty()) << "opened on the main queue, not at once";
    fp.loop.drain();
    ASSERT_EQ(windows.made.size(), 1u);
    auto w = windows.made[0];
    // The query is part of the address and has to survive. The number is the load's timeout.
    EXPECT_EQ(w->loads, (std::vector<std::pair<std::string, double>>{{"https://id.example.com/login?from=app", 60}}));
    EXPECT_EQ(w->parent, pageWindow.get());
    size_t before = web->scripts.size();
    // False tells the window not to load this address. Reaching the app's own scheme is the signal
    // that the login is done, not a page to show.
    EXPECT_FALSE(w->window->navigate("wenmar-app://done"));
    fp.loop.drain();
    EXPECT_EQ(since(before), std::vector<std::string>{loginScript(R"({"ok":true,"provider":"web"})")});
    EXPECT_TRUE(w->closed);
}

TEST_F(SignIn, ASecondWebLoginCancelsTheFirst) {
    // Both messages arrive before the queue runs, yet two windows are made in turn, and opening
    // the second closes the first.
    bridge->onMessage({{"cmd", "webLogin"}, {"url", "https://id.example.com/a"}});
    bridge->onMessage({{"cmd", "webLogin"}, {"url", "https://id.example.com/b"}});
    fp.loop.drain();
    ASSERT_EQ(windows.made.size(), 2u);
    EXPECT_TRUE(windows.made[0]->closed);
    EXPECT_FALSE(windows.made[1]->closed);
    EXPECT_EQ(ai::LoginWindow::current.get() != nullptr, true);
    windows.made[1]->window->userClose();
    fp.loop.drain();
    // One result for each request: the first was replaced, the second closed by the user. The page
    // gets an answer to both and is not left waiting.
    EXPECT_EQ(web->scripts, (std::vector<std::string>{loginScript(R"({"cancelled":true})"),
                                                      loginScript(R"({"cancelled":true})")}));
    // Closing clears the shared pointer, so the finished window is not kept and a later login has
    // nothing to cancel.
    EXPECT_EQ(ai::LoginWindow::current, nullptr);
}

}  // namespace
