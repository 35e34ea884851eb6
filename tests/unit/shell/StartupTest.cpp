/*
 * Runs the shell's launch against fakes and checks what it leaves behind: the menu language, the
 * page view's wiring, the alert for a missing page folder and the takeover between processes.
 * Building a Shell normally launches at once and drains the main loop, so the launch tests look at
 * the settled state in the fakes. The menu tests call the shell functions directly and share one
 * language switch with every Shell, whose constructor sets it to English.
 */
#include "ShellTestSupport.h"
#include "pagehost/FolderSchemeHandler.h"

#include <set>

using namespace wenmar;
using shelltest::Shell;

namespace {

// Later entries have no say: {"de-DE", "zh-TW"} gives false although Chinese is second. An empty
// list counts as not Chinese.
TEST(MenuLanguage, FirstPreferredLanguageDecides) {
    struct Case { std::vector<std::string> languages; bool zh; };
    const Case cases[] = {
        {{"zh-TW"}, true}, {{"zh-Hans-CN", "en-US"}, true}, {{"zh"}, true},
        {{"en-GB"}, false}, {{}, false}, {{"en-US", "zh-Hans"}, false}, {{"de-DE", "zh-TW"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::chineseFirst(c.languages), c.zh) << (c.languages.empty() ? "(empty)" : c.languages[0]);
}

TEST(MenuLanguage, TitleRule) {
    const auto& table = shell::menuEn();
    EXPECT_EQ(table.size(), 40u);
    std::set<std::string> sources;
    for (const auto& [zh, en] : table) sources.insert(zh);
    EXPECT_EQ(sources.size(), 40u) << "every Chinese source title appears once";

    struct Case { const char* zh; const char* en; };
    const Case cases[] = {
        {"隐藏她", "Hide Her"}, {"显示她", "Show Her"}, {"退出", "Quit Wenmar"},
        {"安坐沙发", "On the Sofa"}, {"房中踱步", "Walking in the Room"}, {"Wenmar 帮助", "Wenmar Help"},
        {"双指左右：走动；双指上下：远近；⌥ 双指上下：抬高/放低",
         "Two fingers left/right: walk; up/down: nearer/farther; ⌥ up/down: raise/lower"},
        {"不在表里", "不在表里"},
    };
    // Chinese mode returns the source title as it is, English mode looks it up. The last case has
    // no table entry, so it comes back unchanged in both modes.
    for (const auto& c : cases) {
        shell::setMenuZh(false);
        EXPECT_EQ(shell::menuTitle(c.zh), c.en);
        shell::setMenuZh(true);
        EXPECT_EQ(shell::menuTitle(c.zh), c.zh);
    }
    // The loop ends in Chinese mode, and the switch outlives this test.
    shell::setMenuZh(false);
}

TEST(Launch, WiresThePageBeforeTheFirstLoad) {
    Shell s;
    ASSERT_TRUE(s.web);
    std::vector<std::string> channels;
    for (const auto& [name, handler] : s.web->config.channels) channels.push_back(name);
    EXPECT_EQ(channels, (std::vector<std::string>{"float", "ai", "speech", "tts", "studio"}));
    ASSERT_EQ(s.web->config.schemes.size(), 1u);
    EXPECT_EQ(s.web->config.schemes[0].first, "kivo");
    // The cast gives null for a handler of another type, so the next check stops the test before
    // root() is called.
    auto handler = std::dynamic_pointer_cast<pagehost::FolderSchemeHandler>(s.web->config.schemes[0].second);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->root(), s.fp.dir / "web");
    EXPECT_TRUE(handler->tasks().empty());
    // Only the page reaches the channels; where the view is sent away, the browser opens.
    EXPECT_EQ(s.web->config.pageOrigin, "kivo://app");
    ASSERT_TRUE(s.web->config.openExternal);
    s.web->config.openExternal("https://example.com/a");
    EXPECT_TRUE(s.fp.workspace.opened.empty()) << "opened from the main queue, not inside WebKit's signal";
    s.fp.loop.drain();
    EXPECT_EQ(s.fp.workspace.opened, std::vector<std::string>{"https://example.com/a"});

    // Comparing the whole list also proves that the page was loaded only once.
    EXPECT_EQ(s.web->loads, std::vector<std::string>{"kivo://app/index.html"});
    EXPECT_EQ(s.web->loadTimeout, 60);
    EXPECT_TRUE(s.web->inspectable);
    EXPECT_EQ(s.d->webRoot, s.fp.dir / "web");
    EXPECT_EQ(s.windowsMade(), 1u);
    EXPECT_EQ(s.fp.loop.pendingTimers(), 1u) << "the click-through probe timer";
    EXPECT_EQ(s.fp.monitors.order, (std::vector<std::string>{"global", "local"}));
    ASSERT_EQ(s.fp.monitors.local.size(), 1u);
    EXPECT_TRUE(s.fp.monitors.local[0](platform::InputEvent{})) << "events pass until the gestures take them";

    // Observed first, then posted with the process id; the own notification is ignored.
    ASSERT_EQ(s.fp.bus.observers.size(), 1u);
    EXPECT_EQ(s.fp.bus.observers[0].first, "com.tolvanek.mirlet.float.takeover");
    using Posted = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(s.fp.bus.posted, (Posted{{"com.tolvanek.mirlet.float.takeover", "4242"}}));
    EXPECT_EQ(s.fp.app.terminations, 0);
}

TEST(Launch, MissingPageFolderShowsTheAlertAndEnds) {
    // Launching is held back because the delegate is built from the places on the first launch;
    // they have to be emptied before that.
    Shell s(std::nullopt, false);
    // The folder made by the constructor is still on disk, but no place names it any more.
    s.places = {};
    s.launch();
    using Shown = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(s.fp.alerts.shown,
              (Shown{{"找不到页面文件",
                      "需要 wenmar/web 文件夹（里面有 index.html 和模型）。也可以用环境变量 KIVO_WEB 指定它的位置。"}}));
    EXPECT_EQ(s.fp.app.activations, 1);
    EXPECT_EQ(s.fp.app.terminations, 1);
    EXPECT_FALSE(s.web);
    EXPECT_EQ(s.windowsMade(), 0u);
    EXPECT_EQ(s.fp.loop.pendingTimers(), 0u);
    EXPECT_TRUE(s.fp.monitors.order.empty());
    EXPECT_EQ(s.fp.bus.posted.size(), 1u) << "the takeover is posted before the folder is looked for";
}

TEST(Takeover, OnlyAnotherProcessIdEndsTheRun) {
    // The fake process is "4242". "4243" and "1" both end the run, so any different id counts,
    // higher or lower; a notification without an id is ignored.
    struct Case { std::optional<std::string> object; int terminations; };
    const Case cases[] = {{"4242", 0}, {"4243", 1}, {"1", 1}, {std::nullopt, 0}};
    for (const auto& c : cases) {
        // A new Shell per case starts the termination count at zero.
        Shell s;
        s.fp.bus.deliver("com.tolvanek.mirlet.float.takeover", c.object);
        EXPECT_EQ(s.fp.app.terminations, c.terminations) << c.object.value_or("(none)");
    }
}

}  // namespace
