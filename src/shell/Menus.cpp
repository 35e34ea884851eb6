/*
 * Fills the main menu and the status item's menu, and carries out several of the commands behind
 * them. Custom entries call AppDelegate methods through action(), while standard entries hand a
 * StandardAction to the platform. The flags, menu items, panel and web view all live in the
 * delegate, so the commands here read and change its state and then bring the ticks into line.
 * Page features are reached by running scripts that first check the page function or element
 * exists. Titles are translated while the menus are built, so the menu language must be settled by
 * then.
 */
#include "shell/Menus.h"

#include "base/NumberText.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/App.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"
#include "platform/web/WebView.h"
#include "shell/AppDelegate.h"
#include "shell/MenuText.h"

namespace wenmar::shell {
namespace {
using platform::StandardAction;
}  // namespace

// The closure holds only a lifetime token, not the delegate itself. It reads d_ through this only
// after the token locks, so a click arriving after the delegate has gone does nothing.
std::function<void()> Menus::action(void (AppDelegate::*fn)()) {
    auto alive = d_.lifetime();
    return [this, alive, fn] {
        if (alive.lock()) (d_.*fn)();
    };
}

void Menus::buildMainMenu() {
    // A platform may come without a main menu; then there is nothing to build.
    if (!p_.mainMenu) return;
    auto& top = *p_.mainMenu;
    auto act = [this](void (AppDelegate::*fn)()) { return action(fn); };

    auto& app = top.addSubmenu("Wenmar");
    app.addStandardItem(menuTitle("关于 Wenmar"), StandardAction::About);
    app.addSeparator();
    app.addItem(menuTitle("设置与对话…"), act(&AppDelegate::toggleUI), {","});
    app.addSeparator();
    app.addStandardItem(menuTitle("隐藏 Wenmar"), StandardAction::Hide, {"h"});
    app.addStandardItem(menuTitle("隐藏其他"), StandardAction::HideOthers, {"h", true});
    app.addStandardItem(menuTitle("全部显示"), StandardAction::UnhideAll);
    app.addSeparator();
    app.addStandardItem(menuTitle("退出"), StandardAction::Terminate, {"q"});

    auto& edit = top.addSubmenu(menuTitle("编辑"));
    edit.addStandardItem(menuTitle("撤销"), StandardAction::Undo, {"z"});
    edit.addStandardItem(menuTitle("剪切"), StandardAction::Cut, {"x"});
    edit.addStandardItem(menuTitle("拷贝"), StandardAction::Copy, {"c"});
    edit.addStandardItem(menuTitle("粘贴"), StandardAction::Paste, {"v"});
    edit.addStandardItem(menuTitle("全选"), StandardAction::SelectAll, {"a"});

    auto& window = top.addSubmenu(menuTitle("窗口"));
    window.addStandardItem(menuTitle("最小化"), StandardAction::Miniaturize, {"m"});
    window.addStandardItem(menuTitle("缩放"), StandardAction::Zoom);
    window.addSeparator();
    window.addItem(menuTitle("显示 Wenmar"), act(&AppDelegate::showMain), {"1"});

    auto& help = top.addSubmenu(menuTitle("帮助"));
    help.addItem(menuTitle("Wenmar 帮助"), act(&AppDelegate::openHelp), {"?"});
}

void Menus::buildStatusItem() {
    if (!p_.statusBar) return;
    d_.statusItem = p_.statusBar->makeStatusItem();
    if (!d_.statusItem) return;
    d_.statusItem->setTitle("Wenmar");
    auto& m = d_.statusItem->menu();
    auto act = [this](void (AppDelegate::*fn)()) { return action(fn); };
    // Items whose title or tick can change later are kept in the delegate; the others are added
    // and forgotten.
    d_.showItem = m.addItem(menuTitle("隐藏她"), act(&AppDelegate::toggleShown));
    m.addItem(menuTitle("设置与对话…"), act(&AppDelegate::toggleUI));
    m.addSeparator();
    // The keys are the scene names held in d_.mode; the loop at the end compares against them to
    // set the ticks.
    d_.sceneItems["room"] = m.addItem(menuTitle("场景：安坐沙发"), act(&AppDelegate::sceneRoom), {}, true);
    d_.sceneItems["stage"] = m.addItem(menuTitle("场景：房中踱步"), act(&AppDelegate::sceneStage), {}, true);
    d_.sceneItems["float"] = m.addItem(menuTitle("场景：桌面悬浮"), act(&AppDelegate::sceneFloat), {}, true);
    m.addSeparator();
    m.addItem(menuTitle("姿势：站姿一（手搭袋口）"), act(&AppDelegate::poseStand));
    m.addItem(menuTitle("姿势：站姿二（双手叉腰）"), act(&AppDelegate::poseStand2));
    m.addItem(menuTitle("姿势：站姿三（单手扶腰）"), act(&AppDelegate::poseStand3));
    m.addItem(menuTitle("姿势：靠在左边框"), act(&AppDelegate::poseLeanL));
    m.addItem(menuTitle("姿势：靠在右边框"), act(&AppDelegate::poseLeanR));
    m.addItem(menuTitle("姿势：坐在底边"), act(&AppDelegate::poseFloor));
    m.addSeparator();
    m.addItem(menuTitle("小"), act(&AppDelegate::sizeSmall));
    m.addItem(menuTitle("中"), act(&AppDelegate::sizeMedium));
    m.addItem(menuTitle("大"), act(&AppDelegate::sizeLarge));
    m.addItem(menuTitle("回到右下角"), act(&AppDelegate::resetPlace));
    m.addSeparator();
    d_.topItem = m.addItem(menuTitle("始终在最前"), act(&AppDelegate::toggleTop), {}, true);
    // Ticked without reading d_.onTop, so that flag has to start out true for the tick to match.
    // The same goes for d_.passThrough below.
    d_.topItem->setState(true);
    d_.passItem = m.addItem(menuTitle("空白处点击穿透"), act(&AppDelegate::togglePass), {}, true);
    d_.passItem->setState(true);
    m.addSeparator();
    // No action: the line only explains the gestures.
    m.addItem(menuTitle("双指左右：走动；双指上下：远近；⌥ 双指上下：抬高/放低"), nullptr);
    m.addItem(menuTitle("重新载入"), act(&AppDelegate::reload));
    m.addItem(menuTitle("诊断信息…"), act(&AppDelegate::showDiagnostics));
    m.addItem(menuTitle("退出"), act(&AppDelegate::quit));
    // Runs after the scene items exist and ticks the one whose key equals d_.mode, so the mode has
    // to be set before this method is called.
    for (auto& [scene, item] : d_.sceneItems) item->setState(scene == d_.mode);
}

void Menus::toggleUI() {
    if (!d_.panel || !d_.web) return;
    // toggleShown flips visibility, so it is called only for a hidden panel; otherwise the command
    // would hide the window it is meant to bring up.
    if (!d_.panel->isVisible()) d_.toggleShown();
    // The button is clicked only while the root element lacks the "sheet" class, so choosing the
    // command again with the sheet open does not click it a second time.
    d_.web->evaluate(
        "window.__floatUI&&window.__floatUI(true); if(!document.documentElement.classList.contains('sheet')){ "
        "var b=document.getElementById('sheetBtn'); if(b) b.click(); }");
    d_.panel->makeKeyAndOrderFront();
}

void Menus::size(double scale) {
    if (d_.web) d_.web->evaluate("window.__floatSize&&window.__floatSize(" + base::numberText(scale) + ")");
}

void Menus::resetPlace() {
    // Outside the float scene the command does nothing.
    if (d_.mode == "float" && d_.web) d_.web->evaluate("window.__floatHome&&window.__floatHome()");
}

void Menus::toggleTop() {
    d_.onTop = !d_.onTop;
    // The window level is changed only in the float scene. In other scenes just the flag and the
    // tick change, and the flag stays in the delegate.
    if (d_.mode == "float" && d_.panel)
        d_.panel->setLevel(d_.onTop ? platform::WindowLevel::Floating : platform::WindowLevel::Normal);
    if (d_.topItem) d_.topItem->setState(d_.onTop);
}

void Menus::togglePass() {
    // Only the flag and the tick change here; the panel's own mouse setting is left alone.
    d_.passThrough = !d_.passThrough;
    if (d_.passItem) d_.passItem->setState(d_.passThrough);
}

void Menus::reload() {
    if (d_.web) d_.web->reload();
}

void Menus::quit() { p_.app->terminate(); }

void Menus::openHelp() {
    if (p_.workspace) p_.workspace->openURL(kSupportPage);
}

std::string Menus::diagnosticsText(const std::string& pageText) const {
    // Taken from the panel's present state, not from d_.passThrough, so the last line of the text
    // tells what the window is doing now rather than what is allowed.
    bool passing = d_.panel && d_.panel->ignoresMouseEvents();
    return "外壳 " + d_.shellVersion + "\n" +                                                    //
           "页面 " + pageText + "\n" +                                                             //
           "页面文件 " + (d_.webRoot ? d_.webRoot->string() : std::string("未找到")) + "\n" +     //
           "鼠标探测 " + std::to_string(d_.nProbe) + " 次，其中在她身上 " + std::to_string(d_.nHit) + " 次\n" +
           "收到滑动 " + std::to_string(d_.nScroll) + " 次，缩放 " + std::to_string(d_.nZoom) + " 次，走动平移 " +
           std::to_string(d_.nMove) + " 次\n" +  //
           "当前" + (passing ? "穿透" : "接收") + "鼠标";
}

void Menus::showDiagnostics() {
    // The page may answer after the delegate is gone, so the callback checks the token before it
    // touches this.
    auto alive = d_.lifetime();
    auto show = [this, alive](const std::string& pageText) {
        if (!alive.lock()) return;
        p_.app->activate(true);
        p_.alerts->runModal("Wenmar · 诊断", diagnosticsText(pageText));
    };
    // Without a web view no script can answer, so the alert is shown at once with a fixed page
    // text.
    if (!d_.web) {
        show("未载入");
        return;
    }
    // A missing version element falls back to an empty object, so the text begins with "undefined"
    // instead of the script throwing. A typical answer ends in "walk:function · pt:function";
    // "undefined" there means the page lacks that hook. A result that is not text gives "读不到".
    d_.web->evaluate(
        "(document.getElementById('hVer')||{}).textContent+' · walk:'+(typeof window.__floatWalk)+' · pt:'+(typeof "
        "window.__floatPt)",
        [show](const platform::ScriptResult& r) { show(r.isText() ? r.value->get<std::string>() : "读不到"); });
}

}  // namespace wenmar::shell
