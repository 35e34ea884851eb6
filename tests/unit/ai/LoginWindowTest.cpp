// The sign-in window's rules, with fake windows: placement, the one result, popups.
#include "ai/LoginWindow.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeWebWindow.h"

#include <gtest/gtest.h>

using namespace wenmar;
using ai::LoginWindow;
using base::Json;
using platform::Rect;

namespace {

const Json kOk = {{"ok", true}, {"provider", "web"}};

platform::WindowSpec at(const Rect& frame) {
    platform::WindowSpec s;
    s.frame = frame;
    return s;
}

platform::Screen screen(const Rect& frame, const Rect& visible) {
    platform::Screen s;
    s.frame = frame;
    s.visibleFrame = visible;
    return s;
}
const Json kCancelled = {{"cancelled", true}};

class Login : public ::testing::Test {
protected:
    void SetUp() override {
        fp.platform.webWindows = &windows;
        near.visible = true;
    }
    // LoginWindow::current is static and outlives the test. Clearing it here releases a window
    // left open while the fixture's fakes, which it was opened with, still exist.
    void TearDown() override { LoginWindow::current.reset(); }

    // Every result is appended to results, so a test can check both the order and the number of
    // callbacks.
    void open(const std::string& url = "https://id.example.com/login", const platform::Window* beside = nullptr) {
        LoginWindow::open(fp.platform, url, beside, [this](const Json& r) { results.push_back(r); });
    }
    // The record in made stays readable after its window is gone, which lets tests check closed
    // and destroyed. Use live() only while the window itself still exists.
    fakes::FakeWebWindowState& state(size_t i) { return *windows.made.at(i); }
    fakes::FakeWebWindow& live(size_t i) {
        EXPECT_NE(windows.made.at(i)->window, nullptr);
        return *windows.made.at(i)->window;
    }

    fakes::FakePlatform fp;
    fakes::FakeWebWindowFactory windows;
    fakes::FakeWindow near{at({1000, 200, 400, 700})};
    std::vector<Json> results;
};

TEST(LoginWindowOrigin, Placement) {
    // The visible frame is 30 shorter than the screen, so a result shows which one was used:
    // centring a height of 680 gives 185 in the visible 1050, but would give 200 in the full 1080.
    const std::vector<platform::Screen> one = {screen({0, 0, 1920, 1080}, {0, 0, 1920, 1050})};
    const std::vector<platform::Screen> two = {one[0], screen({1920, 0, 1280, 1024}, {1920, 0, 1280, 1000})};
    struct Case {
        const char* what;
        std::optional<Rect> near;
        bool visible;
        std::vector<platform::Screen> screens;
        bool noMain;
        LoginWindow::Point origin;
    };
    // Coordinates grow upwards and an origin is the bottom-left corner. For the first case x is
    // 1000 - 12 - 460 = 528 and y is 900 - 60 - 680 = 160, where 900 is the page window's top.
    // With the page window at x 100 the left side would be negative, so x becomes 100 + 40 = 140.
    // On the second screen 2000 - 12 - 460 = 1528 lies left of that screen's 1920, hence 2040.
    const Case cases[] = {
        {"left of the page's window, 12 apart, 60 below its top", Rect{1000, 200, 400, 700}, true, one, false,
         {528, 160}},
        {"no room on the left: 40 in from its left edge", Rect{100, 200, 400, 700}, true, one, false, {140, 160}},
        {"past the screen's left edge: at the visible frame's edge", Rect{-50, 200, 400, 700}, true, one, false,
         {0, 160}},
        {"near the top: the visible frame's top minus the height", Rect{1000, 600, 400, 700}, true, one, false,
         {528, 370}},
        {"near the bottom: the visible frame's bottom", Rect{1000, 0, 400, 500}, true, one, false, {528, 0}},
        {"on a second screen: that screen's visible frame", Rect{2000, 100, 400, 700}, true, two, false, {2040, 60}},
        {"hidden page window: centred on the main screen", Rect{1000, 200, 400, 700}, false, one, false, {730, 185}},
        {"no page window: centred", std::nullopt, false, one, false, {730, 185}},
        {"off every screen and no main screen: centred on the first", Rect{9000, 9000, 400, 700}, true, one, true,
         {730, 185}},
        {"no screen at all: centred on 1280 × 800", Rect{1000, 200, 400, 700}, true, {}, false, {410, 60}},
    };
    fakes::FakeScreens screens;
    for (const auto& c : cases) {
        screens.list = c.screens;
        screens.noMain = c.noMain;
        std::unique_ptr<fakes::FakeWindow> w;
        // Without a rectangle w stays null, which is how a missing page window is passed to
        // origin().
        if (c.near) {
            w = std::make_unique<fakes::FakeWindow>(at(*c.near));
            w->visible = c.visible;
        }
        EXPECT_EQ(LoginWindow::origin(460, 680, w.get(), &screens), c.origin) << c.what;
    }
}

TEST_F(Login, OpensBesideThePagesWindowAboveIt) {
    open("https://id.example.com/login", &near);
    ASSERT_EQ(windows.made.size(), 1u);
    const auto& s = state(0);
    // The first case of the placement table, reached through open(): near has the same frame and
    // the default fake screen yields the same origin.
    EXPECT_EQ(s.spec.frame, (Rect{528, 160, 460, 680}));
    EXPECT_EQ(s.spec.userAgent, LoginWindow::userAgent);
    EXPECT_TRUE(s.spec.miniaturizable);
    EXPECT_EQ(s.loads, (std::vector<std::pair<std::string, double>>{{"https://id.example.com/login", 60}}));
    // The page window becomes the parent because it is visible; the next test shows that a hidden
    // one is neither used for placement nor attached.
    EXPECT_EQ(s.parent, &near);
    EXPECT_EQ(s.madeKey, 1);
    EXPECT_EQ(fp.app.activations, 1);
    EXPECT_EQ(LoginWindow::current.get() != nullptr, true);
}

TEST_F(Login, AHiddenPageWindowLeavesItCentredAndUnattached) {
    near.visible = false;
    open("https://id.example.com/login", &near);
    EXPECT_EQ(state(0).spec.frame, (Rect{730, 185, 460, 680}));
    EXPECT_EQ(state(0).parent, nullptr);
}

TEST_F(Login, TitleFollowsTheFirstPreferredLanguage) {
    // Only the first entry decides, and any tag starting with "zh" counts whatever its region. A
    // Chinese entry in second place, an empty list and other languages all give the English title.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"zh-Hans-CN", "en-US"}, "登录 Wenmar"}, {{"zh"}, "登录 Wenmar"}, {{"zh-TW"}, "登录 Wenmar"},
        {{"en-US", "zh-CN"}, "Sign in to Wenmar"}, {{}, "Sign in to Wenmar"}, {{"ja-JP"}, "Sign in to Wenmar"},
    };
    for (const auto& [languages, title] : cases) {
        fp.app.languages = languages;
        open();
        // Each open() replaces the window of the pass before, so the one just made is at the back
        // of the list.
        EXPECT_EQ(windows.made.back()->spec.title, title);
    }
}

TEST_F(Login, TheCallbackSchemeEndsWithSuccessAndIsCancelled) {
    // The scheme is matched without regard to case, and what follows the colon is irrelevant: a
    // path, a query, a fragment or nothing at all ends the sign-in.
    for (const char* url : {"wenmar-app:done", "WENMAR-APP://Done/path?token=x#y", "Wenmar-App:"}) {
        results.clear();
        open();
        auto& w = live(windows.made.size() - 1);
        EXPECT_TRUE(w.navigate("https://id.example.com/next"));
        EXPECT_TRUE(w.navigate(std::nullopt)) << "a navigation without a URL goes ahead";
        EXPECT_TRUE(w.navigate("about:blank"));
        // navigate() returns whether the navigation goes ahead. False here means the callback
        // address is never loaded, only taken as the signal of success.
        EXPECT_FALSE(w.navigate(url)) << url;
        EXPECT_EQ(results, std::vector<Json>{kOk}) << url;
        EXPECT_TRUE(windows.made.back()->closed);
        EXPECT_EQ(LoginWindow::current, nullptr);
    }
}

TEST_F(Login, ExactlyOneResultPerWindow) {
    open();
    auto& w = live(0);
    w.userClose();
    EXPECT_EQ(results, std::vector<Json>{kCancelled});
    EXPECT_EQ(LoginWindow::current, nullptr);
    // Later events of the closed window change nothing.
    w.scriptClose();
    w.navigate("wenmar-app:done");
    fp.loop.drain();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(state(0).destroyed) << "released once the loop turns";

    open();
    // Index 1, because the record of the first window stays in the list after its window is
    // destroyed.
    live(1).scriptClose();
    EXPECT_EQ(results.back(), kCancelled) << "the sign-in page closing itself cancels";
    EXPECT_TRUE(state(1).closed);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(Login, ANewerSignInCancelsTheOpenOneFirst) {
    open();
    // This callback adds "second" after its result, so the final list shows which of the two
    // callbacks received what.
    LoginWindow::open(fp.platform, "https://id.example.com/b", nullptr, [this](const Json& r) {
        results.push_back(r);
        results.push_back("second");
    });
    // The first window's callback has already run when the second open() returns, without any turn
    // of the loop.
    EXPECT_EQ(results, std::vector<Json>{kCancelled});
    EXPECT_TRUE(state(0).closed);
    EXPECT_FALSE(state(1).closed);
    live(1).navigate("wenmar-app:ok");
    EXPECT_EQ(results, (std::vector<Json>{kCancelled, kOk, "second"}));
}

TEST_F(Login, Popups) {
    open();
    auto* popup = live(0).openWindow("https://idp.example.com/oauth?x=1");
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(windows.made.size(), 2u);
    const auto& p = state(1);
    // Top-left corner 10 in and 30 down from the sign-in window's.
    EXPECT_EQ(p.spec.frame, (Rect{730 + 10, 185 + 680 - 30 - 640, 480, 640}));
    EXPECT_EQ(p.spec.title, state(0).spec.title);
    EXPECT_FALSE(p.spec.miniaturizable);
    // The fake is converted to its WebWindow base before it becomes an untyped pointer, since a
    // base part can have a different address from the whole object and the comparison would then
    // fail.
    EXPECT_EQ(p.parent, static_cast<const void*>(static_cast<platform::WebWindow*>(&live(0))));
    EXPECT_EQ(p.madeKey, 1);

    // A popup's own popup is placed by the sign-in window too.
    auto* inner = static_cast<fakes::FakeWebWindow*>(popup)->openWindow("https://idp.example.com/2fa");
    ASSERT_NE(inner, nullptr);
    // Had the inner popup been placed by its opener at (740, 195), it would sit at (750, 165)
    // instead.
    EXPECT_EQ(state(2).spec.frame, p.spec.frame);

    // A popup closing itself by script goes; the sign-in goes on.
    static_cast<fakes::FakeWebWindow*>(inner)->scriptClose();
    EXPECT_TRUE(state(2).closed);
    EXPECT_FALSE(state(0).closed);
    EXPECT_TRUE(results.empty());

    // A popup reaching the callback scheme ends the sign-in and closes every window.
    EXPECT_FALSE(static_cast<fakes::FakeWebWindow*>(popup)->navigate("wenmar-app:done"));
    EXPECT_EQ(results, std::vector<Json>{kOk});
    EXPECT_TRUE(state(0).closed && state(1).closed);
    fp.loop.drain();
    // Includes the inner popup that closed earlier: closing is immediate, while destruction waits
    // for the loop for all three windows.
    EXPECT_TRUE(state(0).destroyed && state(1).destroyed && state(2).destroyed);
}

TEST_F(Login, APopupOpenedAtTheCallbackSchemeEndsWithSuccessAndIsNotMade) {
    open();
    // The address is checked before a window is made, so the caller gets null and the list keeps
    // its single entry.
    EXPECT_EQ(live(0).openWindow("WENMAR-APP:done"), nullptr);
    EXPECT_EQ(windows.made.size(), 1u);
    EXPECT_EQ(results, std::vector<Json>{kOk});
}

TEST_F(Login, ClosingTheSignInWindowClosesItsPopups) {
    open();
    live(0).openWindow("https://idp.example.com/a");
    live(0).openWindow("https://idp.example.com/b");
    live(0).userClose();
    // Three windows close, but only the sign-in itself reports, so there is one result.
    EXPECT_EQ(results, std::vector<Json>{kCancelled});
    EXPECT_TRUE(state(1).closed && state(2).closed);
}

}  // namespace
