// Registration end to end: the bridge, the HTTP client, a local HTTPS service and the
// real secret service of the test's private bus.
#include "Keyring.h"
#include "TestServer.h"
#include "ai/AIBridge.h"
#include "base/Http.h"
#include "platform/secrets/linux/LinuxSecretStore.h"

#include <gtest/gtest.h>

using namespace wenmar;
using aitest::Keyring;
using aitest::TestServer;
using base::Json;

namespace {

class Registering : public ::testing::Test {
protected:
    // Called by the test and not from SetUp, because the store must be made after the Keyring has
    // set the folders and started its daemon.
    void start() {
        server = TestServer::tls();
        ASSERT_TRUE(server) << "no test certificate or server";
        secrets = platform::linux_::makeSecretStore();
        fp.platform.secrets = secrets.get();
        base::Http::Options o;
        // The test certificate is self-signed, so the client must be given it as its own
        // authority.
        o.caBundle = aitest::TestCertificate::get().cert;
        http = std::make_unique<base::Http>(o);
        fp.platform.http = http.get();
        bridge = std::make_shared<ai::AIBridge>(fp.platform);
        bridge->setWebView(web);
    }
    // Sends "register" to the path and waits for the scripts it causes (at least count).
    std::vector<std::string> registerAt(const std::string& path, size_t count) {
        // Scripts left from before would count towards the number waited for.
        web->scripts.clear();
        bridge->onMessage({{"cmd", "register"}, {"url", server->url("https", "127.0.0.1", path)},
                           {"body", R"({"name":"小明"})"}});
        // Up to 1500 rounds of 10 ms, so about 15 seconds. Work posted to the fake loop runs only
        // when it is drained here, on the test's thread.
        for (int i = 0; i < 1500 && web->scripts.size() < count; ++i) {
            fp.loop.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more drain picks up scripts beyond the expected number, so that the exact size
        // checks can catch them.
        fp.loop.drain();
        return web->scripts;
    }

    // Members are destroyed from the last to the first: the bridge goes before the client, the
    // store and the platform it works with, and the server goes last.
    std::unique_ptr<TestServer> server;
    fakes::FakePlatform fp;
    std::unique_ptr<platform::SecretStore> secrets;
    std::unique_ptr<base::Http> http;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<ai::AIBridge> bridge;
};

TEST_F(Registering, TheTokenGoesIntoTheKeyringAsTheKeyOfWenmar) {
    Keyring keyring(Keyring::State::Unlocked);
    if (!keyring.failure().empty()) GTEST_SKIP() << keyring.failure();
    start();
    auto scripts = registerAt("/register", 2);
    ASSERT_EQ(scripts.size(), 2u);
    // The service answers with a token and an id; only the id is passed to the page.
    EXPECT_EQ(scripts[0], R"(window.__aiNative && window.__aiNative.registered({"id":"acct-1"}))");
    // The second script tells the page that a key for wenmar is present, without the key itself.
    EXPECT_NE(scripts[1].find("\"wenmar\":true"), std::string::npos) << scripts[1];
    EXPECT_EQ(Keyring::lookup(ai::AIBridge::service, "wenmar"), "tk-int-1");
    EXPECT_FALSE(std::filesystem::exists(keyring.dataHome() / "Wenmar" / "keys.json"));
    // The token must appear in neither script.
    for (const auto& s : scripts) EXPECT_EQ(s.find("tk-int-1"), std::string::npos);

    auto seen = server->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"name":"小明"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // No key exists yet at registration, so no authorization may be sent.
    EXPECT_FALSE(seen[0].has("Authorization"));
}

TEST_F(Registering, ARedirectIsNotFollowed) {
    // The address rule holds for the one address the page named.
    Keyring keyring(Keyring::State::Unlocked);
    if (!keyring.failure().empty()) GTEST_SKIP() << keyring.failure();
    start();
    // The server answers 302 and points to /echo; the status itself comes back as the error.
    auto scripts = registerAt("/redirect", 1);
    EXPECT_EQ(scripts, std::vector<std::string>{
                           R"(window.__aiNative && window.__aiNative.registered({"error":"登记失败（302）"}))"});
    auto seen = server->seen();
    // A followed redirect would show up as a second request, for /echo.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/redirect");
    // A failed registration must leave no key behind.
    EXPECT_EQ(Keyring::count(ai::AIBridge::service, "wenmar"), 0);
}

}  // namespace
