// The main menu, the status item's menu, their actions and the diagnostics.
#include "ShellTestSupport.h"

using namespace wenmar;
using fakes::FakeMenu;
using platform::KeyEquivalent;
using platform::StandardAction;
using platform::WindowLevel;
using shelltest::Shell;

namespace {

// One line per entry: "-" for a separator, "title [x]" ticked, "title (off)" disabled.
std::vector<std::string> layout(const FakeMenu& m) {
    std::vector<std::string> out;
    for (const auto& e : m.entries) {
        if (e->separator) {
            out.push_back("-");
            continue;
        }
        std::string line = e->title();
        // An unticked check item reads " [ ]", which tells it apart from an item that cannot be
        // ticked.
        if (e->checkable) line += e->state() ? " [x]" : " [ ]";
        if (!e->enabled()) line += " (off)";
        out.push_back(line);
    }
    return out;
}

// The menu language is shared by the whole process. Going back to English in the destructor also
// covers an early return from a failed ASSERT, which would otherwise leave Chinese titles to the
// tests that follow.
struct Lang {
    explicit Lang(bool zh) { shell::setMenuZh(zh); }
    ~Lang() { shell::setMenuZh(false); }
};

TEST(StatusMenu, ItemsInOrderInBothLanguages) {
    const std::vector<std::string> zh = {
        "隐藏她", "设置与对话…", "-", "场景：安坐沙发 [ ]", "场景：房中踱步 [x]", "场景：桌面悬浮 [ ]", "-",
        "姿势：站姿一（手搭袋口）", "姿势：站姿二（双手叉腰）", "姿势：站姿三（单手扶腰）", "姿势：靠在左边框",
        "姿势：靠在右边框", "姿势：坐在底边", "-", "小", "中", "大", "回到右下角", "-", "始终在最前 [x]",
        "空白处点击穿透 [x]", "-", "双指左右：走动；双指上下：远近；⌥ 双指上下：抬高/放低 (off)", "重新载入",
        "诊断信息…", "退出"};
    const std::vector<std::string> en = {
        "Hide Her", "Settings & Chat…", "-", "Scene: On the Sofa [ ]", "Scene: Walking in the Room [x]",
        "Scene: Float on Desktop [ ]", "-", "Pose: Standing 1 (Hands at Pockets)", "Pose: Standing 2 (Hands on Hips)",
        "Pose: Standing 3 (Hand on Hip)", "Pose: Lean on Left Edge", "Pose: Lean on Right Edge",
        "Pose: Sit on Bottom Edge", "-", "Small", "Medium", "Large", "Back to Bottom Right", "-", "Always on Top [x]",
        "Click Through Empty Space [x]", "-",
        "Two fingers left/right: walk; up/down: nearer/farther; ⌥ up/down: raise/lower (off)", "Reload",
        "Diagnostics…", "Quit Wenmar"};
    for (bool chinese : {true, false}) {
        // Built without launching, because the status menu is made during the launch and its
        // titles need the language that Lang sets first.
        Shell s("stage", false);
        Lang lang(chinese);
        s.launch();
        auto* item = s.fp.statusBar.last();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, "Wenmar");
        EXPECT_EQ(layout(item->items), chinese ? zh : en);
        // The title of the existing entry changes in place: item is not fetched again, and the new
        // title follows the current language.
        s.d->toggleShown();
        EXPECT_EQ(item->items.entries[0]->title(), chinese ? "显示她" : "Show Her");
        s.d->toggleShown();
        EXPECT_EQ(item->items.entries[0]->title(), chinese ? "隐藏她" : "Hide Her");
    }
}

TEST(StatusMenu, SceneTicksFollowTheSceneAndNoneForAStrangeName) {
    // A stored name that is no scene still opens a window, but no entry is ticked for it.
    Shell odd("garden");
    for (auto& [scene, item] : odd.d->sceneItems) EXPECT_FALSE(item->state()) << scene;

    Shell s("room");
    s.fp.statusBar.last()->items.find("Scene: Float on Desktop")->action();
    // The switch waits for its script to complete; before that, mode and ticks are the old ones.
    s.web->completeAll();
    EXPECT_EQ(s.d->mode, "float");
    EXPECT_TRUE(s.d->sceneItems["float"]->state());
    EXPECT_FALSE(s.d->sceneItems["room"]->state());
}

TEST(StatusMenu, Actions) {
    Shell s("room");
    auto& m = s.fp.statusBar.last()->items;
    // Clears the scripts first, so each check sees what one choice sent. A failed ASSERT leaves
    // just this lambda, not the test.
    auto choose = [&](const char* title) {
        s.web->scripts.clear();
        auto* e = m.find(title);
        ASSERT_TRUE(e && e->action) << title;
        e->action();
    };
    choose("Large");
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{"window.__floatSize&&window.__floatSize(1.3)"});
    choose("Small");
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{"window.__floatSize&&window.__floatSize(0.73)"});
    choose("Medium");
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{"window.__floatSize&&window.__floatSize(1.0)"});
    choose("Back to Bottom Right");
    EXPECT_TRUE(s.web->scripts.empty()) << "only in float";

    // In the room the level is Normal either way; the tick is what shows that the flag went off.
    // The flag stays off across the scene switch, so the float window is made Normal too, and
    // turning it on again raises that window at once.
    choose("Always on Top");
    EXPECT_FALSE(s.d->topItem->state());
    EXPECT_EQ(s.win()->level(), WindowLevel::Normal);
    s.d->setScene("float");
    s.web->completeAll();
    EXPECT_EQ(s.win()->spec.level, WindowLevel::Normal) << "the next float window takes the flag";
    choose("Always on Top");
    EXPECT_EQ(s.win()->level(), WindowLevel::Floating);
    EXPECT_TRUE(s.d->topItem->state());
    choose("Back to Bottom Right");
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{"window.__floatHome&&window.__floatHome()"});

    choose("Click Through Empty Space");
    EXPECT_FALSE(s.d->passThrough);
    EXPECT_FALSE(s.d->passItem->state());

    // Compared with the count so far, because the scene switch above has already reloaded the
    // page.
    int reloads = s.web->reloads;
    choose("Reload");
    EXPECT_EQ(s.web->reloads, reloads + 1);

    s.win()->orderOut();
    choose("Settings & Chat…");
    EXPECT_TRUE(s.win()->isVisible());
    EXPECT_EQ(s.d->showItem->title(), "Hide Her");
    // The script clicks the sheet button just when the page lacks the sheet class, so choosing the
    // item with the sheet open does not click it again.
    EXPECT_EQ(s.web->scripts,
              std::vector<std::string>{"window.__floatUI&&window.__floatUI(true); "
                                       "if(!document.documentElement.classList.contains('sheet')){ var "
                                       "b=document.getElementById('sheetBtn'); if(b) b.click(); }"});
    // Opening the sheet makes the float window key, which launching it does not.
    EXPECT_EQ(s.win()->madeKey, 1);

    choose("Quit Wenmar");
    EXPECT_EQ(s.fp.app.terminations, 1);
}

TEST(MainMenu, ItemsKeysAndActions) {
    Shell s("room");
    auto& top = s.fp.mainMenu;
    std::vector<std::string> titles;
    for (const auto& e : top.entries) titles.push_back(e->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Wenmar", "Edit", "Window", "Help"}));
    // A value in standard names an action the platform provides; nullopt marks the entries with
    // the program's own action, run further down. The option flag tells Hide Others from Hide
    // Wenmar, which share the key h.
    struct Key { std::string menu, title, key; bool option; std::optional<StandardAction> standard; };
    const Key keys[] = {
        {"Wenmar", "About Wenmar", "", false, StandardAction::About},
        {"Wenmar", "Settings & Chat…", ",", false, std::nullopt},
        {"Wenmar", "Hide Wenmar", "h", false, StandardAction::Hide},
        {"Wenmar", "Hide Others", "h", true, StandardAction::HideOthers},
        {"Wenmar", "Show All", "", false, StandardAction::UnhideAll},
        {"Wenmar", "Quit Wenmar", "q", false, StandardAction::Terminate},
        {"Edit", "Undo", "z", false, StandardAction::Undo},
        {"Edit", "Cut", "x", false, StandardAction::Cut},
        {"Edit", "Copy", "c", false, StandardAction::Copy},
        {"Edit", "Paste", "v", false, StandardAction::Paste},
        {"Edit", "Select All", "a", false, StandardAction::SelectAll},
        {"Window", "Minimize", "m", false, StandardAction::Miniaturize},
        {"Window", "Zoom", "", false, StandardAction::Zoom},
        {"Window", "Show Wenmar", "1", false, std::nullopt},
        {"Help", "Wenmar Help", "?", false, std::nullopt},
    };
    // Entries are looked up by title, so their order within a submenu is not checked here, unlike
    // that of the top level.
    for (const auto& k : keys) {
        auto* sub = top.find(k.menu);
        ASSERT_TRUE(sub && sub->submenu);
        auto* e = sub->submenu->find(k.title);
        ASSERT_TRUE(e) << k.title;
        EXPECT_EQ(e->key.key, k.key) << k.title;
        EXPECT_EQ(e->key.option, k.option) << k.title;
        EXPECT_EQ(e->standard, k.standard) << k.title;
    }

    // Command-1 brings a hidden window back; Command-comma opens the sheet.
    s.win()->orderOut();
    top.find("Window")->submenu->find("Show Wenmar")->action();
    EXPECT_TRUE(s.win()->isVisible());
    s.win()->orderOut();
    top.find("Wenmar")->submenu->find("Settings & Chat…")->action();
    EXPECT_TRUE(s.win()->isVisible());
    top.find("Help")->submenu->find("Wenmar Help")->action();
    EXPECT_EQ(s.fp.workspace.opened, std::vector<std::string>{"https://wenmar.app/support"});
}

TEST(Diagnostics, TheAlertAfterThePageAnswers) {
    Shell s("float");
    // Five different numbers, so a counter printed in the wrong place of the text would show.
    s.d->nProbe = 12;
    s.d->nHit = 3;
    s.d->nScroll = 7;
    s.d->nZoom = 2;
    s.d->nMove = 40;
    s.d->showDiagnostics();
    EXPECT_TRUE(s.fp.alerts.shown.empty()) << "waits for the page";
    EXPECT_EQ(s.web->scripts.back(),
              "(document.getElementById('hVer')||{}).textContent+' · walk:'+(typeof window.__floatWalk)+' · "
              "pt:'+(typeof window.__floatPt)");
    s.web->completeAll({base::Json("1.2 · walk:function · pt:undefined"), ""});
    ASSERT_EQ(s.fp.alerts.shown.size(), 1u);
    EXPECT_EQ(s.fp.alerts.shown[0].first, "Wenmar · 诊断");
    EXPECT_EQ(s.fp.alerts.shown[0].second,
              "外壳 2.0（11-19）\n"
              "页面 1.2 · walk:function · pt:undefined\n"
              "页面文件 " + (s.fp.dir / "web").string() + "\n"
              "鼠标探测 12 次，其中在她身上 3 次\n"
              "收到滑动 7 次，缩放 2 次，走动平移 40 次\n"
              "当前穿透鼠标");
    EXPECT_EQ(s.fp.app.activations, 1);

    // Changes the last line of the text: at launch the float window lets clicks through, now it
    // takes the mouse.
    s.win()->setIgnoresMouseEvents(false);
    s.d->showDiagnostics();
    // A failed script still brings the alert, with the page line saying that nothing could be
    // read.
    s.web->completeAll({std::nullopt, "SyntaxError"});
    const auto& text = s.fp.alerts.shown.back().second;
    EXPECT_NE(text.find("\n页面 读不到\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "当前接收鼠标");

    Shell none("room");
    none.d->showDiagnostics();
    // The pending completion outlives the delegate; the alert it would have brought must not come.
    none.d.reset();
    none.web->completeAll({base::Json("x"), ""});
    EXPECT_TRUE(none.fp.alerts.shown.empty()) << "the delegate is gone";
}

TEST(Diagnostics, WithoutAPageFolder) {
    Shell s(std::nullopt, false);
    // A path that does not exist, set before the launch, leaves the program without a page folder.
    // Alerts from the launch itself are cleared, so the one counted below is the diagnostics.
    s.places.environment = (s.fp.dir / "missing").string();
    s.launch();
    s.fp.alerts.shown.clear();
    ASSERT_TRUE(s.fp.statusBar.last()) << "the status item is made without a page folder too";
    // There is no page to ask, so the alert comes at once, without a completion.
    s.d->showDiagnostics();
    ASSERT_EQ(s.fp.alerts.shown.size(), 1u);
    EXPECT_EQ(s.fp.alerts.shown[0].second,
              "外壳 2.0（11-19）\n页面 未载入\n页面文件 未找到\n鼠标探测 0 次，其中在她身上 0 次\n"
              "收到滑动 0 次，缩放 0 次，走动平移 0 次\n当前接收鼠标");
}

}  // namespace
