/*
 * Runs the launch, builds the panel and the web view, and switches between the float, room and
 * stage scenes. The web view is made once, in buildPanel; makeWindow then builds a new panel for
 * the current mode and moves the same view into it. A scene change goes through setScene: it
 * writes the page's localStorage, and when that script completes it changes mode, rebuilds the
 * panel and reloads the page. The helpers share panel, web and mode through a reference to the
 * delegate, so panel can be a different window after each scene change and should not be cached.
 */
#include "shell/AppDelegate.h"

#include "ai/AIBridge.h"
#include "base/Defaults.h"
#include "base/Paths.h"
#include "pagehost/FolderSchemeHandler.h"
#include "pagehost/WebFolder.h"
#include "pages/PageStore.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/App.h"
#include "platform/desktop/InstanceBus.h"
#include "platform/desktop/Screens.h"
#include "platform/desktop/Workspace.h"
#include "platform/web/WebView.h"
#include "shell/ClickThroughProbe.h"
#include "shell/FloatChannel.h"
#include "shell/FloatGeometry.h"
#include "shell/Menus.h"
#include "shell/MenuText.h"
#include "shell/ScrollGestures.h"
#include "shell/Walker.h"
#include "studio/StudioBridge.h"
#include "studio/StudioRecorder.h"
#include "voice/SpeechBridge.h"
#include "voice/VoiceBridge.h"

#include <cmath>
#include <system_error>

namespace wenmar::shell {
namespace {
using platform::Rect;

bool isScene(const std::string& name) { return name == "float" || name == "room" || name == "stage"; }
}  // namespace

AppDelegate::AppDelegate(const platform::Platform& platform, pagehost::WebFolderPlaces places)
    : p_(platform), places_(std::move(places)) {
    ai = std::make_shared<ai::AIBridge>(p_);
    ai::AIBridge::shared = ai;
    speech = std::make_shared<voice::SpeechBridge>(p_);
    voice = std::make_shared<voice::VoiceBridge>(p_);
    studio = std::make_shared<studio::StudioBridge>(p_);
    // With nothing stored the first run starts in "room". ordinaryScene_ is "room" by default, so
    // a stored "stage" is the one value that has to be copied into it.
    mode = p_.defaults->string("sceneMode").value_or("room");
    if (mode == "stage") ordinaryScene_ = mode;
    pages::PageStore::use(&p_);
    // The walker comes before the float channel because the channel's constructor is given
    // *walker_.
    walker_ = std::make_unique<Walker>(*this, p_);
    floatChannel_ = std::make_unique<FloatChannel>(*this, p_, *walker_);
    gestures_ = std::make_unique<ScrollGestures>(*this, p_);
    probe_ = std::make_unique<ClickThroughProbe>(*this, p_);
    menus_ = std::make_unique<Menus>(*this, p_);
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    // The helpers are declared after the monitors and timers and so are destroyed before them.
    // Both call into the helpers, so they are stopped here, while the helpers still exist.
    monitor.reset();
    globalMonitor.reset();
    if (timer) timer->invalidate();
    if (walkTimer) walkTimer->invalidate();
    if (panel) panel->setDelegate(nullptr);
}

std::string AppDelegate::processText() const { return std::to_string(p_.app->processIdentifier()); }

void AppDelegate::applicationDidFinishLaunching() {
    std::weak_ptr<bool> alive = alive_;
    // Each instance announces its process id at launch and an older one gives way. If 4100 is
    // running and 4200 starts, 4100 receives "4200", sees that it is not its own id and
    // terminates; 4200 ignores its own notice should it come back.
    p_.bus->observe(kTakeover, [this, alive](const std::optional<std::string>& object) {
        if (alive.lock()) otherStarted(object);
    });
    p_.bus->post(kTakeover, processText());

    std::error_code ec;
    // The overload with an error code does not throw, so a temp folder that cannot be entered
    // leaves the working directory as it was and the launch goes on.
    std::filesystem::current_path(base::paths::temp(), ec);

    buildMainMenu();
    // What the page does not need before it loads waits until its processes are on
    // their way: the tray item (its library and icon theme) and the recordings a crash
    // or a kill cut short (before any message of the page can start a new one).
    p_.loop->post([this, alive] {
        if (!alive.lock()) return;
        studio->recorder().recoverLeftovers();
        buildStatusItem();
    });

    auto root = pagehost::findWebFolder(places_);
    if (!root) {
        p_.app->activate(true);
        p_.alerts->runModal("找不到页面文件",
                            "需要 wenmar/web 文件夹（里面有 index.html 和模型）。也可以用环境变量 KIVO_WEB 指定它的位置。");
        p_.app->terminate();
        return;
    }
    // Without a compositor the transparent panel is a black sheet over the desktop:
    // this run starts in the ordinary window (the stored scene stays for next time).
    if (mode == "float" && !p_.screens->composited()) {
        // Assigned directly because setScene would return at once, as there is no web view yet.
        mode = ordinaryScene_;
        tellNoCompositor();
    }
    buildPanel(*root);
    // Watched from here on, once the view exists, since the handler may call setScene.
    p_.screens->onCompositedChanged([this, alive] {
        if (alive.lock()) compositorChanged();
    });

    if (p_.monitors)
        globalMonitor = p_.monitors->addGlobalScrollMonitor([this, alive](const platform::InputEvent& e) {
            if (alive.lock()) gestures_->global(e);
        });
    // 0.05 s means about 20 looks at the pointer per second. The probe itself decides whether a
    // look leads to a question to the page.
    timer = p_.loop->every(0.05, [this, alive] {
        if (alive.lock()) probe();
    });
    if (p_.monitors)
        monitor = p_.monitors->addLocalMonitor([this, alive](const platform::InputEvent& e) {
            return alive.lock() ? gestures_->local(e) : true;
        });
}

void AppDelegate::otherStarted(const std::optional<std::string>& object) {
    if (object && *object != processText()) p_.app->terminate();
}

// Acts when the compositor is lost during the float scene; its return does not bring the float
// scene back. Unlike the fallback at launch, this goes through setScene, which stores the ordinary
// scene, so the next run starts there too.
void AppDelegate::compositorChanged() {
    if (mode != "float" || p_.screens->composited()) return;
    tellNoCompositor();
    setScene(ordinaryScene_);
}

void AppDelegate::tellNoCompositor() {
    if (toldNoCompositor_) return;
    // Set before the alert is posted, so a second call made while the first is still queued adds
    // no second alert.
    toldNoCompositor_ = true;
    // After what is under way (the launch, a menu action) has finished.
    std::weak_ptr<bool> alive = alive_;
    p_.loop->post([this, alive] {
        if (!alive.lock()) return;
        p_.app->activate(true);
        p_.alerts->runModal("桌面悬浮需要窗口合成器",
                            "没有运行窗口合成器（compositor），透明的悬浮窗口会变成盖住整个桌面的黑色窗口，"
                            "所以她留在普通窗口里。启动合成器（例如 picom 或 xcompmgr）后，可以再选择"
                            "“场景：桌面悬浮”。");
    });
}

void AppDelegate::buildMainMenu() { menus_->buildMainMenu(); }
void AppDelegate::buildStatusItem() { menus_->buildStatusItem(); }

void AppDelegate::probe() { probe_->probe(); }
void AppDelegate::walkTick() { walker_->tick(); }

void AppDelegate::toggleUI() { menus_->toggleUI(); }
void AppDelegate::sizeSmall() { menus_->size(0.73); }
void AppDelegate::sizeMedium() { menus_->size(1.0); }
void AppDelegate::sizeLarge() { menus_->size(1.3); }
void AppDelegate::resetPlace() { menus_->resetPlace(); }
void AppDelegate::toggleTop() { menus_->toggleTop(); }
void AppDelegate::togglePass() { menus_->togglePass(); }
void AppDelegate::reload() { menus_->reload(); }
void AppDelegate::quit() { menus_->quit(); }
void AppDelegate::openHelp() { menus_->openHelp(); }
void AppDelegate::showDiagnostics() { menus_->showDiagnostics(); }

void AppDelegate::buildPanel(const std::filesystem::path& root) {
    webRoot = root;
    platform::WebViewConfiguration config;
    config.schemes.emplace_back("kivo", pagehost::FolderSchemeHandler::make(root));
    // The view keeps to the page; a link to the web opens in the user's browser, as "open" does.
    config.pageOrigin = "kivo://app";
    // Holds the loop and the workspace, not the delegate, so it needs no lifetime check. Posting
    // lets the view finish handling the click before the browser is asked to open the link.
    config.openExternal = [loop = p_.loop, workspace = p_.workspace](const std::string& url) {
        if (workspace) loop->post([workspace, url] { workspace->openURL(url); });
    };
    std::weak_ptr<bool> alive = alive_;
    config.channels.emplace_back("float", [this, alive](const base::Json& body) {
        if (alive.lock()) onFloatMessage(body);
    });
    // The controller keeps the handlers for the run; each holds its bridge weakly.
    auto route = [](auto bridge) -> platform::ChannelHandler {
        // A message for a bridge that is gone is dropped.
        std::weak_ptr weak = bridge;
        return [weak](const base::Json& body) {
            if (auto b = weak.lock()) b->onMessage(body);
        };
    };
    config.channels.emplace_back("ai", route(ai));
    config.channels.emplace_back("speech", route(speech));
    config.channels.emplace_back("tts", route(voice));
    config.channels.emplace_back("studio", route(studio));

    // The size is provisional: makeWindow fits the view to the panel. The configuration is moved
    // away here, so every scheme and channel must be added above this line.
    web = p_.webViews->makeWebView(Rect{0, 0, 400, 700}, std::move(config));
    web->setInspectable(true);
    ai->setWebView(web);
    // Looks the panel up at each call, because a scene change replaces it and a stored pointer
    // would dangle.
    ai->setPageWindow([this, alive]() -> const platform::Window* { return alive.lock() ? panel.get() : nullptr; });
    speech->setWebView(web);
    voice->setWebView(web);
    studio->setWebView(web);
    studio->setVoice(voice);

    // Comes before the load because it sets the document-start script, whose flags the first page
    // must already find.
    makeWindow();
    web->load("kivo://app/index.html", 60);
    pages::PageStore::check(root);
}

Rect AppDelegate::visibleFrameOrFallback() const {
    if (auto main = p_.screens->mainScreen()) return main->visibleFrame;
    auto all = p_.screens->screens();
    if (!all.empty()) return all.front().visibleFrame;
    return Rect{0, 0, 1440, 900};
}

void AppDelegate::makeWindow() {
    // The delegate goes first, so that a late move or resize of the old window is not saved under
    // the key of the new mode. The view is taken out before the close so that it can go into the
    // next window.
    if (panel) {
        panel->setDelegate(nullptr);
        panel->setContent(nullptr);
        panel->orderOut();
        panel->close();
    }

    // When the system does not say which way it scrolls, natural scrolling is assumed.
    bool natural = p_.app->naturalScrolling().value_or(true);
    std::string script;
    if (mode == "float") script += "window.__KIVO_FLOAT=1;window.__KIVO_WIDE=1;";
    script += "window.__KIVO_BIN=1;window.__KIVO_SHELL=1;window.__KIVO_NATSCROLL=";
    script += natural ? "1" : "0";
    script += ";";
    script += "window.__WENMAR_NOAPPLE=1;";
    // A document already loaded does not get this script. That is why setScene reloads the page
    // after calling makeWindow.
    if (web) web->setDocumentStartScript(script);

    platform::WindowSpec spec;
    bool isFloat = mode == "float";
    if (isFloat) {
        auto main = p_.screens->mainScreen();
        auto all = p_.screens->screens();
        if (main) {
            spec.frame = main->visibleFrame;
        } else if (!all.empty()) {
            spec.frame = all.front().visibleFrame;
        } else {
            Rect r = p_.screens->mainScreen() ? p_.screens->mainScreen()->visibleFrame : Rect{0, 0, 1440, 900};
            double w = roundHalfAway(r.height * aspect);
            spec.frame = Rect{r.maxX() - w + (w - 380) * 0.5 - 40, r.minY(), w, r.height};
        }
        spec.borderless = true;
        spec.nonActivating = true;
        spec.opaque = false;
        spec.hasShadow = false;
        spec.level = onTop ? platform::WindowLevel::Floating : platform::WindowLevel::Normal;
        spec.allSpaces = true;
        // The float panel covers the screen's whole visible frame, so it starts by letting clicks
        // through to the desktop. The probe makes it take the mouse when the pointer is over her.
        spec.ignoresMouseEvents = true;
    } else {
        // The first ordinary window of a run fills the visible frame; later ones use the saved
        // frame if it still fits. Launching in room, going to float and back therefore restores
        // the place the room window had.
        std::optional<Rect> saved = openedOnce ? savedWindowFrame() : std::nullopt;
        spec.frame = saved ? *saved : visibleFrameOrFallback();
        openedOnce = true;
        std::string sceneTitle;
        if (auto it = sceneTitles.find(mode); it != sceneTitles.end())
            sceneTitle = it->second;
        else
            sceneTitle = menuTitle(mode == "room" ? "安坐沙发" : "房中踱步");
        spec.title = "Wenmar · " + sceneTitle;
        spec.minSize = std::make_pair(320.0, 480.0);
    }
    panel = p_.windows->makeWindow(spec);

    if (web) web->setDrawsBackground(!isFloat);
    p_.app->setActivationPolicy(isFloat ? platform::ActivationPolicy::Accessory
                                        : platform::ActivationPolicy::Regular);
    // Set once the new window exists and mode is final, so that remember() files each move under
    // the right key.
    panel->setDelegate(this);
    if (web) {
        auto f = panel->frame();
        web->setFrame(Rect{0, 0, f.width, f.height});
        panel->setContent(web);
    }
    if (isFloat) {
        panel->orderFrontRegardless();
    } else {
        panel->makeKeyAndOrderFront();
        p_.app->activate(true);
    }

    for (auto& [scene, item] : sceneItems)
        if (item) item->setState(scene == mode);
    if (showItem) showItem->setTitle(menuTitle("隐藏她"));
}

// The name is pasted into the script below and stored as the mode, so the check against the three
// known names has to stay ahead of both.
void AppDelegate::setScene(const std::string& name) {
    if (!isScene(name) || !web) return;
    if (name == "float" && !p_.screens->composited()) {
        tellNoCompositor();
        // The scene has not changed, so the check marks are put back on the one still running.
        for (auto& [scene, item] : sceneItems)
            if (item) item->setState(scene == mode);
        return;
    }
    // "room" removes both keys, "stage" sets evra-orig and removes evra-float, "float" sets both.
    // The catch keeps a refused localStorage from raising an error.
    std::string script = "try{ if('" + name + "'==='room') localStorage.removeItem('evra-orig'); else "
                         "localStorage.setItem('evra-orig','1'); if('" + name +
                         "'==='float') localStorage.setItem('evra-float','1'); else "
                         "localStorage.removeItem('evra-float'); }catch(e){} 1";
    std::weak_ptr<bool> alive = alive_;
    // The switch waits for the completion so that the keys are written before the reload reads
    // them. The result is ignored: a failed script does not stop the switch.
    web->evaluate(script, [this, alive, name](const platform::ScriptResult&) {
        if (!alive.lock()) return;
        // A walk under way belongs to the old panel, so its timer, speed and target are cleared
        // before the new one is built.
        if (walkTimer) walkTimer->invalidate();
        walkTimer.reset();
        walkSpeed = 0;
        walkTarget = 0;
        mode = name;
        if (name != "float") ordinaryScene_ = name;
        p_.defaults->set("sceneMode", name);
        makeWindow();
        if (web) web->reload();
    });
}

void AppDelegate::pose(const std::string& name) {
    // From the room a pose first has to bring up the float scene, so it is stored for the page to
    // find after the reload. "stand2" stores the style "stand2" and the pose "stand"; "leanL"
    // stores just the pose.
    if (mode == "room") {
        bool standing = name == "stand1" || name == "stand2" || name == "stand3";
        std::string script;
        if (standing) script = "localStorage.setItem('evra-standing-style','" + name + "');";
        if (!web) return;
        script += "localStorage.setItem('evra-float-pose','" + std::string(standing ? "stand" : name) + "')";
        std::weak_ptr<bool> alive = alive_;
        web->evaluate(script, [this, alive](const platform::ScriptResult&) {
            if (alive.lock()) setScene("float");
        });
        return;
    }
    if (!web) return;
    // Outside the room the page is told directly as well, if it has defined __floatPose.
    web->evaluate("try{ localStorage.setItem('evra-float-pose','" + name + "'); }catch(e){} "
                  "window.__floatPose&&window.__floatPose('" + name + "')");
}

void AppDelegate::remember() {
    if (!panel) return;
    // Room and stage share "windowFrame"; the float panel has its own key, so its screen-sized
    // frame does not overwrite theirs.
    p_.defaults->set(mode == "float" ? frameKey : "windowFrame", platform::rectText(panel->frame()));
}

std::optional<Rect> AppDelegate::savedWindowFrame() const {
    auto text = p_.defaults->string("windowFrame");
    if (!text) return std::nullopt;
    Rect r = platform::parseRect(*text);
    // The limits match the minimum size set in makeWindow. A frame must also touch a present
    // screen: one saved at x = 2000 on a second monitor is refused once a single 1920-wide screen
    // at x = 0 is left.
    if (r.width < 320 || r.height < 480) return std::nullopt;
    for (const auto& s : p_.screens->screens())
        if (r.intersects(s.frame)) return r;
    return std::nullopt;
}

void AppDelegate::toggleShown() {
    if (!panel) return;
    if (panel->isVisible()) {
        panel->orderOut();
        if (showItem) showItem->setTitle(menuTitle("显示她"));
    } else {
        panel->orderFrontRegardless();
        if (showItem) showItem->setTitle(menuTitle("隐藏她"));
    }
}

void AppDelegate::showMain() {
    if (!panel) return;
    if (panel->isMiniaturized()) panel->deminiaturize();
    if (mode == "float") {
        panel->orderFrontRegardless();
    } else {
        panel->makeKeyAndOrderFront();
        p_.app->activate(true);
    }
    if (showItem) showItem->setTitle(menuTitle("隐藏她"));
}

bool AppDelegate::windowShouldClose() {
    if (mode == "float") return true;
    // Closing an ordinary window just hides it. Returning false keeps the panel and its page, so
    // showMain or toggleShown can bring them back.
    if (panel) panel->orderOut();
    if (showItem) showItem->setTitle(menuTitle("显示她"));
    return false;
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    if (panel && (!panel->isVisible() || panel->isMiniaturized())) showMain();
    return true;
}

void AppDelegate::onFloatMessage(const base::Json& body) {
    if (!panel) return;
    auto cmd = base::command(body);
    if (!cmd) return;
    // Scene, quit and titles work in every scene; other commands reach the float channel in the
    // float scene and are dropped elsewhere. setScene replaces the panel in a later completion.
    if (*cmd == "scene") {
        if (auto v = base::text(body, "v")) setScene(*v);
    } else if (*cmd == "quit") {
        p_.app->terminate();
    } else if (*cmd == "titles") {
        // A missing or empty title keeps the earlier one. The stored titles also name windows that
        // makeWindow builds later.
        for (const char* key : {"room", "stage"})
            if (auto t = base::text(body, key); t && !t->empty()) sceneTitles[key] = *t;
        if (mode != "float")
            if (auto it = sceneTitles.find(mode); it != sceneTitles.end())
                panel->setTitle("Wenmar · " + it->second);
    } else if (mode == "float") {
        floatChannel_->handle(*cmd, body);
    }
}

}  // namespace wenmar::shell
