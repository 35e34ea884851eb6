// The web sign-in window on the real WebKitGTK under the test session's X server: a
// sign-in page served by a local HTTPS server of the test's own, the page's web view
// with its "kivo" scheme beside it.
#include "../ai/TestServer.h"
#include "ai/LoginWindow.h"
#include "pagehost/FolderSchemeHandler.h"
#include "base/GLibLoop.h"
#include "platform/desktop/linux/GtkPanel.h"
#include "platform/web/linux/WebKitView.h"
#include "platform/web/linux/WebKitWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>

using namespace wenmar;
using ai::LoginWindow;
using base::Json;

namespace {

// Counts the page's scheme requests before the page folder answers them.
class CountingHandler final : public platform::SchemeHandler {
public:
    explicit CountingHandler(std::shared_ptr<platform::SchemeHandler> inner) : inner_(std::move(inner)) {}
    void start(std::shared_ptr<platform::SchemeTask> task) override {
        ++started;
        inner_->start(std::move(task));
    }
    void stop(const platform::SchemeTask& task) override { inner_->stop(task); }
    std::atomic<int> started{0};

private:
    std::shared_ptr<platform::SchemeHandler> inner_;
};

// The real factory, keeping a pointer to each sign-in window (not to popups).
class RecordingFactory final : public platform::WebWindowFactory {
public:
    std::unique_ptr<platform::WebWindow> makeWebWindow(const platform::WebWindowSpec& spec) override {
        auto w = std::make_unique<platform::linux_::WebKitWindow>(spec);
        made.push_back(w.get());
        return w;
    }
    std::vector<platform::linux_::WebKitWindow*> made;
};

struct Seen {
    std::string path, query, cookie, agent;
};

// The sign-in service: /signin sets a cookie, tries to fetch the page's own start file
// over "kivo", reports how that went on /report, then goes to the callback scheme.
// /closes closes its window by script, /popup opens a window that closes itself,
// /bounce redirects to the callback scheme.
// /seen records the cookie it gets.
class SignInService {
public:
    SignInService() : server_(aitest::TestCertificate::get().cert.c_str(), aitest::TestCertificate::get().key.c_str()) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::string query;
            for (const auto& [k, v] : req.params) query += k + "=" + v + ";";
            {
                std::lock_guard lock(mu_);
                seen_.push_back({req.path, query, req.get_header_value("Cookie"), req.get_header_value("User-Agent")});
            }
            std::string html;
            if (req.path == "/signin") {
                res.set_header("Set-Cookie", "signin=ok-123; Path=/; Secure");
                html = "<script>"
                       "var report = function (o) { return fetch('/report?kivo=' + o); };"
                       "fetch('kivo://app/index.html', {mode: 'no-cors'})"
                       "  .then(function () { return 'loaded'; }, function () { return 'refused'; })"
                       "  .then(report)"
                       "  .finally(function () { location.href = 'WENMAR-APP://done/x?code=1'; });"
                       "</script>";
            } else if (req.path == "/closes") {
                html = "<script>setTimeout(function () { window.close(); }, 100);</script>";
            } else if (req.path == "/popup") {
                html = "<script>var w = window.open('/child');"
                       "setTimeout(function () { fetch('/report?popupClosed=' + (w ? w.closed : 'none')); }, 1500);"
                       "</script>";
            } else if (req.path == "/bounce") {
                res.set_redirect("wenmar-app:done?code=2");
                return;
            } else if (req.path == "/child") {
                html = "<script>setTimeout(function () { window.close(); }, 200);</script>";
            }
            res.set_content("<!doctype html><html><body>" + html + "</body></html>", "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~SignInService() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<Seen> seen(const std::string& path) const {
        std::lock_guard lock(mu_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.path == path) out.push_back(s);
        return out;
    }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<Seen> seen_;
};

// Runs the main loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, double seconds = 60) {
    gint64 end = g_get_monotonic_time() + gint64(seconds * 1e6);
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

class SignInWindow : public ::testing::Test {
protected:
    // One page view for the run: a scheme is registered once per web context.
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        ASSERT_FALSE(aitest::TestCertificate::get().cert.empty());
        // The tests' certificate authority, for web views only through this setting.
        setenv("WENMAR_CA_BUNDLE", aitest::TestCertificate::get().cert.c_str(), 1);
        folder = new fakes::TempDir();
        std::ofstream(*folder / "index.html") << "<!doctype html><title>the page</title>";
        handler = std::make_shared<CountingHandler>(pagehost::FolderSchemeHandler::make(folder->path()));
        platform::WebViewConfiguration config;
        config.schemes.emplace_back("kivo", handler);
        config.channels.emplace_back("ai", [](const Json&) {});
        page = platform::linux_::WebKitView::make({0, 0, 400, 700}, std::move(config));
        platform::WindowSpec spec;
        spec.frame = {900, 100, 400, 700};
        spec.title = "the page";
        panel = new platform::linux_::GtkPanel(spec, false);
        panel->setContent(page);
        panel->makeKeyAndOrderFront();
    }

    void SetUp() override {
        platform.loop = &loop;
        platform.app = &app;
        platform.screens = &screens;
        platform.webWindows = &windows;
    }
    void TearDown() override { LoginWindow::current.reset(); }

    void open(const std::string& url) {
        LoginWindow::open(platform, url, panel, [this](const Json& r) { results.push_back(r); });
    }

    // Made for the run and never destroyed: the default web context keeps the scheme.
    static platform::linux_::GtkPanel* panel;
    static fakes::TempDir* folder;
    static std::shared_ptr<CountingHandler> handler;
    static std::shared_ptr<platform::linux_::WebKitView> page;

    base::GLibLoop loop;
    fakes::FakeApp app;
    fakes::FakeScreens screens;
    RecordingFactory windows;
    platform::Platform platform;
    std::vector<Json> results;
};

platform::linux_::GtkPanel* SignInWindow::panel = nullptr;
fakes::TempDir* SignInWindow::folder = nullptr;
std::shared_ptr<CountingHandler> SignInWindow::handler;
std::shared_ptr<platform::linux_::WebKitView> SignInWindow::page;

const Json kOk = {{"ok", true}, {"provider", "web"}};
const Json kCancelled = {{"cancelled", true}};

TEST_F(SignInWindow, SuccessLeavesTheCookieWithThePageButNeverServesItsScheme) {
    SignInService service;
    page->load("kivo://app/index.html", 60);
    ASSERT_TRUE(spinUntil([] { return handler->started >= 1; }));
    int pageRequests = handler->started;

    open(service.url("/signin"));
    ASSERT_TRUE(spinUntil([&] { return !results.empty(); }));
    spinUntil([] { return false; }, 0.5);
    EXPECT_EQ(results, std::vector<Json>{kOk});
    EXPECT_EQ(LoginWindow::current, nullptr);
    auto signin = service.seen("/signin");
    ASSERT_EQ(signin.size(), 1u);
    EXPECT_EQ(signin[0].agent, LoginWindow::userAgent);
    auto report = service.seen("/report");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].query, "kivo=refused;") << "the sign-in page must not read the page's files";
    EXPECT_EQ(handler->started, pageRequests);

    // The page's own web view now sends the cookie that the sign-in left.
    page->load(service.url("/seen"), 60);
    ASSERT_TRUE(spinUntil([&] { return !service.seen("/seen").empty(); }));
    EXPECT_NE(service.seen("/seen")[0].cookie.find("signin=ok-123"), std::string::npos);
}

TEST_F(SignInWindow, AServerRedirectToTheCallbackSchemeSucceeds) {
    SignInService service;
    open(service.url("/bounce"));
    ASSERT_TRUE(spinUntil([&] { return !results.empty(); }));
    spinUntil([] { return false; }, 0.5);
    EXPECT_EQ(results, std::vector<Json>{kOk});
}

TEST_F(SignInWindow, TheSignInPageClosingItselfCancels) {
    SignInService service;
    open(service.url("/closes"));
    ASSERT_TRUE(spinUntil([&] { return !results.empty(); }));
    spinUntil([] { return false; }, 0.5);
    EXPECT_EQ(results, std::vector<Json>{kCancelled});
}

TEST_F(SignInWindow, APopupClosingItselfLeavesTheSignInOpenUntilTheUserClosesIt) {
    SignInService service;
    open(service.url("/popup"));
    ASSERT_TRUE(spinUntil([&] { return !service.seen("/report").empty(); }));
    EXPECT_EQ(service.seen("/child").size(), 1u) << "the popup loaded its page";
    EXPECT_EQ(service.seen("/report")[0].query, "popupClosed=true;");
    EXPECT_TRUE(results.empty());
    ASSERT_NE(LoginWindow::current, nullptr);

    // The close button: the window manager's delete request.
    ASSERT_EQ(windows.made.size(), 1u);
    gtk_window_close(GTK_WINDOW(windows.made[0]->widget()));
    ASSERT_TRUE(spinUntil([&] { return !results.empty(); }));
    spinUntil([] { return false; }, 0.5);
    EXPECT_EQ(results, std::vector<Json>{kCancelled});
    EXPECT_EQ(LoginWindow::current, nullptr);
}

}  // namespace
