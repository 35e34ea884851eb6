/*
 * Checks how the delegate builds, replaces, shows and hides the window for the scenes float, room
 * and stage, using fakes of the platform. A test makes a Shell, launched at once or held back so
 * that screens, defaults or language can be set first, then drives the delegate and reads the fake
 * window, web view, menu items, alerts and defaults. A scene switch has two halves: setScene sends
 * a script, and the new window and the reload come when completeAll() delivers its completion, so
 * a test calls that before looking. The menu language is shared by the process and must be put
 * back.
 */
#include "ShellTestSupport.h"
#include "base/Defaults.h"

using namespace wenmar;
using platform::ActivationPolicy;
using platform::Rect;
using platform::WindowLevel;
using shelltest::Shell;

namespace {

// Builds the expected script character for character. For "float" it sets both keys, for "room" it
// removes both, and for "stage" it sets evra-orig and removes evra-float. The catch keeps a
// storage error from ending the script, and the final 1 gives it a plain result either way.
std::string sceneScript(const std::string& name) {
    return "try{ if('" + name + "'==='room') localStorage.removeItem('evra-orig'); else "
           "localStorage.setItem('evra-orig','1'); if('" + name +
           "'==='float') localStorage.setItem('evra-float','1'); else localStorage.removeItem('evra-float'); }"
           "catch(e){} 1";
}

const Rect kVisible{0, 0, 1920, 1050};  // the fake main screen's visible frame

TEST(SceneWindow, PropertiesPerScene) {
    // The stored name picks one of two kinds of window. With nothing stored the room is used; a
    // name that is no scene gets an ordinary window with the stage title.
    struct Case {
        std::optional<std::string> stored;
        bool isFloat;
        const char* title;
    };
    const Case cases[] = {
        {"float", true, ""},
        {"room", false, "Wenmar · On the Sofa"},
        {"stage", false, "Wenmar · Walking in the Room"},
        {std::nullopt, false, "Wenmar · On the Sofa"},
        {"garden", false, "Wenmar · Walking in the Room"},  // edited outside the program
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        Shell s(c.stored);
        const auto* w = s.win();
        ASSERT_TRUE(w);
        const auto& spec = w->spec;
        EXPECT_EQ(spec.frame, kVisible);
        EXPECT_EQ(spec.borderless, c.isFloat);
        EXPECT_EQ(spec.nonActivating, c.isFloat);
        EXPECT_EQ(spec.opaque, !c.isFloat);
        EXPECT_EQ(spec.hasShadow, !c.isFloat);
        EXPECT_EQ(spec.level, c.isFloat ? WindowLevel::Floating : WindowLevel::Normal);
        EXPECT_EQ(spec.allSpaces, c.isFloat);
        EXPECT_EQ(spec.ignoresMouseEvents, c.isFloat);
        EXPECT_EQ(spec.minSize, c.isFloat ? std::nullopt : std::make_optional(std::make_pair(320.0, 480.0)));
        EXPECT_EQ(spec.title, c.title);
        EXPECT_EQ(s.fp.app.policy, c.isFloat ? ActivationPolicy::Accessory : ActivationPolicy::Regular);
        EXPECT_EQ(s.web->draws, !c.isFloat);
        // The float window comes to the front without becoming key or activating the program, so
        // it does not ask for the focus; an ordinary window does both.
        EXPECT_EQ(w->frontRegardless, c.isFloat ? 1 : 0);
        EXPECT_EQ(w->madeKey, c.isFloat ? 0 : 1);
        EXPECT_EQ(s.fp.app.activations, c.isFloat ? 0 : 1);
        EXPECT_EQ(w->delegate, s.d.get());
        EXPECT_EQ(w->content, s.web);
        EXPECT_EQ(s.web->frame, (Rect{0, 0, kVisible.width, kVisible.height}));
    }
}

TEST(SceneWindow, FloatLevelFollowsOnTopAndChineseTitles) {
    Shell s("float", false);
    // Made by hand so that onTop can change before the launch, because the window takes its level
    // from the flag when it is created.
    s.d = std::make_unique<shell::AppDelegate>(s.fp.platform, s.places);
    s.d->onTop = false;
    s.launch();
    EXPECT_EQ(s.win()->spec.level, WindowLevel::Normal);

    Shell zh("stage", false);
    shell::setMenuZh(true);
    zh.launch();
    EXPECT_EQ(zh.win()->spec.title, "Wenmar · 房中踱步");
    // The language is shared by the process, so it goes back to English for the tests that follow.
    shell::setMenuZh(false);
}

TEST(SceneWindow, FramesWithFewOrNoScreens) {
    const platform::Screen left{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1000}};
    const platform::Screen right{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}};
    struct Case {
        const char* scene;
        std::vector<platform::Screen> screens;
        bool noMain;
        Rect frame;
    };
    // The main screen's visible frame is used; without a main screen that of the first in the
    // list, here left; and with no screens at all a fixed frame, which differs between float and
    // room.
    const Case cases[] = {
        {"float", {right, left}, false, right.visibleFrame},
        {"float", {left, right}, true, left.visibleFrame},
        {"float", {}, true, {949, 0, 522, 900}},
        {"room", {left, right}, true, left.visibleFrame},
        {"room", {}, true, {0, 0, 1440, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " with " + std::to_string(c.screens.size()) + " screens");
        Shell s(c.scene, false);
        s.fp.screens.list = c.screens;
        s.fp.screens.noMain = c.noMain;
        s.launch();
        EXPECT_EQ(s.win()->spec.frame, c.frame);
    }
}

TEST(SceneWindow, DocumentStartScript) {
    const std::string common = "window.__KIVO_BIN=1;window.__KIVO_SHELL=1;window.__KIVO_NATSCROLL=";
    const std::string floatFlags = "window.__KIVO_FLOAT=1;window.__KIVO_WIDE=1;";
    struct Case { const char* scene; std::optional<bool> natural; std::string script; };
    // The scroll flag is 0 when the system says natural scrolling is off; an unknown setting
    // counts as on. The float flags come first.
    const Case cases[] = {
        {"room", std::nullopt, common + "1;window.__WENMAR_NOAPPLE=1;"},
        {"stage", false, common + "0;window.__WENMAR_NOAPPLE=1;"},
        {"float", true, floatFlags + common + "1;window.__WENMAR_NOAPPLE=1;"},
        {"float", false, floatFlags + common + "0;window.__WENMAR_NOAPPLE=1;"},
    };
    for (const auto& c : cases) {
        Shell s(c.scene, false);
        s.fp.app.natural = c.natural;
        s.launch();
        EXPECT_EQ(s.web->userScript, c.script) << c.scene;
    }
}

TEST(SceneSwitch, ActsWhenTheScriptCompletes) {
    Shell s;
    for (const char* name : {"room", "stage", "float"}) s.d->sceneItems[name] = std::make_shared<fakes::FakeMenuItem>();
    s.d->showItem = std::make_shared<fakes::FakeMenuItem>();
    // Sets up a walk under way, which the switch must end. The second pointer keeps the timer
    // alive after the delegate drops its own, so it can be checked as stopped and not just
    // forgotten.
    s.d->walkTimer = s.fp.loop.every(1.0 / 60, [] {});
    auto walkTimer = s.d->walkTimer;
    s.d->walkSpeed = 30;
    s.d->walkTarget = 60;

    s.d->setScene("float");
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{sceneScript("float")});
    EXPECT_EQ(s.d->mode, "room") << "nothing changes before the completion";
    EXPECT_EQ(s.windowsMade(), 1u);

    s.web->completeAll({std::nullopt, "ReferenceError: localStorage"});  // a thrown script still completes
    EXPECT_EQ(s.d->mode, "float");
    EXPECT_EQ(s.fp.defaults->string("sceneMode"), "float");
    EXPECT_EQ(s.web->reloads, 1);
    EXPECT_FALSE(s.d->walkTimer);
    EXPECT_FALSE(walkTimer->isValid());
    EXPECT_EQ(s.d->walkSpeed, 0);
    EXPECT_EQ(s.d->walkTarget, 0);
    ASSERT_EQ(s.windowsMade(), 2u);
    EXPECT_TRUE(s.win()->spec.borderless);
    EXPECT_EQ(s.win()->content, s.web);
    ASSERT_EQ(s.fp.windows.retired->size(), 1u);
    // The web view moves on to the new window. The record of the retired one shows that it let go
    // of both the view and the delegate, so neither stays tied to a closed window.
    const auto& old = s.fp.windows.retired->front();
    EXPECT_TRUE(old.closed);
    EXPECT_FALSE(old.visible);
    EXPECT_FALSE(old.hadContent) << "the web view is taken out of the old window";
    EXPECT_FALSE(old.hadDelegate);
    EXPECT_TRUE(s.d->sceneItems["float"]->state());
    EXPECT_FALSE(s.d->sceneItems["room"]->state());
    EXPECT_FALSE(s.d->sceneItems["stage"]->state());
    EXPECT_EQ(s.d->showItem->title(), "Hide Her");

    // The same scene again rebuilds the window and reloads all the same.
    s.d->setScene("float");
    EXPECT_EQ(s.web->scripts.back(), sceneScript("float"));
    s.web->completeAll();
    EXPECT_EQ(s.windowsMade(), 3u);
    EXPECT_EQ(s.web->reloads, 2);

    s.d->setScene("room");
    EXPECT_EQ(s.web->scripts.back(), sceneScript("room"));
    s.web->completeAll();
    EXPECT_EQ(s.fp.defaults->string("sceneMode"), "room");
    EXPECT_FALSE(s.win()->spec.borderless);
    EXPECT_TRUE(s.d->sceneItems["room"]->state());
    EXPECT_FALSE(s.d->sceneItems["float"]->state());
}

TEST(SceneSwitch, FloatNeedsACompositor) {
    const auto kNoCompositor = std::string("桌面悬浮需要窗口合成器");
    // A stored float scene starts in the ordinary window; the user is told after launch.
    Shell s("float", false);
    s.fp.screens.compositor = false;
    // Stops before the posted work runs. The message is posted and not shown inside the launch, so
    // drain() is what brings it up.
    s.launch(false);
    EXPECT_EQ(s.d->mode, "room");
    EXPECT_FALSE(s.win()->spec.borderless);
    EXPECT_EQ(s.fp.app.policy, ActivationPolicy::Regular);
    EXPECT_TRUE(s.fp.alerts.shown.empty()) << "not inside the launch";
    s.fp.loop.drain();
    ASSERT_EQ(s.fp.alerts.shown.size(), 1u);
    EXPECT_EQ(s.fp.alerts.shown[0].first, kNoCompositor);
    EXPECT_EQ(s.fp.defaults->string("sceneMode"), "float") << "the stored choice stays for a run with one";

    // Choosing float is refused, without a word more; the menu keeps the scene's tick.
    for (const char* name : {"room", "stage", "float"}) s.d->sceneItems[name] = std::make_shared<fakes::FakeMenuItem>();
    s.d->sceneItems["float"]->setState(true);  // as a check item ticks itself when chosen
    s.web->scripts.clear();
    s.d->sceneFloat();
    s.fp.loop.drain();
    EXPECT_TRUE(s.web->scripts.empty());
    EXPECT_EQ(s.windowsMade(), 1u);
    EXPECT_FALSE(s.d->sceneItems["float"]->state());
    EXPECT_TRUE(s.d->sceneItems["room"]->state());
    EXPECT_EQ(s.fp.alerts.shown.size(), 1u) << "told once";

    // A compositor starts: float works again.
    s.fp.screens.setCompositor(true);
    s.d->sceneFloat();
    s.web->completeAll();
    EXPECT_EQ(s.d->mode, "float");
    EXPECT_TRUE(s.win()->spec.borderless);

    // It stops: back to the ordinary scene last shown, through the scene switch.
    s.d->sceneStage();
    s.web->completeAll();
    s.d->sceneFloat();
    s.web->completeAll();
    s.fp.screens.setCompositor(false);
    EXPECT_EQ(s.web->scripts.back(), sceneScript("stage"));
    s.web->completeAll();
    EXPECT_EQ(s.d->mode, "stage");
    EXPECT_FALSE(s.win()->spec.borderless);
    s.fp.loop.drain();
    EXPECT_EQ(s.fp.alerts.shown.size(), 1u);
}

TEST(SceneSwitch, NoCompositorFromTheStartIsToldOnChoosingFloat) {
    Shell s;
    s.fp.screens.compositor = false;
    s.fp.screens.setCompositor(false);  // a change that leaves the ordinary scene alone
    s.fp.loop.drain();
    EXPECT_TRUE(s.fp.alerts.shown.empty());
    // The pose script is sent first; the scene switch it leads to is then refused, with the first
    // message of this run.
    s.d->pose("leanL");  // a pose in the room floats her
    s.web->completeAll();
    s.fp.loop.drain();
    EXPECT_EQ(s.d->mode, "room");
    ASSERT_EQ(s.fp.alerts.shown.size(), 1u);
}

TEST(SceneSwitch, IgnoredForOtherNamesOrWithoutWebView) {
    Shell s;
    // Names must match exactly: a capital, a trailing space, an empty name or an unknown one sends
    // no script.
    for (const char* name : {"Float", "", "garden", "room "}) s.d->setScene(name);
    EXPECT_TRUE(s.web->scripts.empty());
    EXPECT_EQ(s.windowsMade(), 1u);

    Shell before(std::nullopt, false);
    // Without a launch there is a delegate but no window or web view. Each call has to return
    // without needing either, and the mode keeps its starting value, room.
    before.d = std::make_unique<shell::AppDelegate>(before.fp.platform, before.places);
    before.d->setScene("float");
    before.d->pose("stand2");
    before.d->onFloatMessage({{"cmd", "quit"}});
    before.d->toggleShown();
    before.d->showMain();
    EXPECT_EQ(before.d->mode, "room");
    EXPECT_EQ(before.fp.app.terminations, 0) << "no window yet: every float message is ignored";
}

TEST(SceneSwitch, DelegateGoneBeforeTheCompletion) {
    Shell s;
    s.d->setScene("stage");
    s.d.reset();
    s.web->completeAll();
    EXPECT_EQ(s.web->reloads, 0);
    EXPECT_FALSE(s.fp.defaults->string("sceneMode"));
}

TEST(Pose, InTheRoomStoresThenFloats) {
    struct Case { const char* pose; const char* script; };
    // The two standing poses are stored as a style plus the plain pose stand, the others as the
    // pose alone.
    const Case cases[] = {
        {"stand2", "localStorage.setItem('evra-standing-style','stand2');localStorage.setItem('evra-float-pose','stand')"},
        {"stand1", "localStorage.setItem('evra-standing-style','stand1');localStorage.setItem('evra-float-pose','stand')"},
        {"leanL", "localStorage.setItem('evra-float-pose','leanL')"},
        {"floor", "localStorage.setItem('evra-float-pose','floor')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pose);
        Shell s("room");
        s.d->pose(c.pose);
        EXPECT_EQ(s.web->scripts, std::vector<std::string>{c.script});
        EXPECT_EQ(s.windowsMade(), 1u);
        // One call is enough because completions queued by a completion are delivered too.
        s.web->completeAll();  // the pose, then the scene switch it starts
        EXPECT_EQ(s.web->scripts, (std::vector<std::string>{c.script, sceneScript("float")}));
        EXPECT_EQ(s.d->mode, "float");
        EXPECT_EQ(s.web->reloads, 1);
    }
}

TEST(Pose, ElsewhereCallsThePageAndStays) {
    for (const char* scene : {"stage", "float"}) {
        SCOPED_TRACE(scene);
        Shell s(scene);
        s.d->pose("stand2");
        // The try covers the storage alone, so a storage error does not stop the call to the page.
        // Unlike in the room, stand2 is stored under its own name, and the window stays.
        EXPECT_EQ(s.web->scripts, std::vector<std::string>{"try{ localStorage.setItem('evra-float-pose','stand2'); "
                                                           "}catch(e){} window.__floatPose&&window.__floatPose('stand2')"});
        EXPECT_TRUE(s.web->pending.empty()) << "no completion";
        EXPECT_EQ(s.d->mode, scene);
        EXPECT_EQ(s.windowsMade(), 1u);
    }
}

TEST(FramePersistence, MovesAndResizesAreStoredPerKind) {
    Shell room("room");
    // Setting the frame makes the fake window report the move, and the delegate stores it at once.
    // Whole numbers are written without a decimal point.
    room.win()->setFrame({10, 20.5, 800, 600});
    EXPECT_EQ(room.fp.defaults->string("windowFrame"), "{{10, 20.5}, {800, 600}}");
    room.d->windowDidResize();
    EXPECT_EQ(room.fp.defaults->string("windowFrame"), "{{10, 20.5}, {800, 600}}");
    EXPECT_FALSE(room.fp.defaults->string("floatFrame"));

    Shell floating("float");
    floating.win()->setFrame({949, 0, 522, 900});
    EXPECT_EQ(floating.fp.defaults->string("floatFrame"), "{{949, 0}, {522, 900}}");
    EXPECT_FALSE(floating.fp.defaults->string("windowFrame"));
}

TEST(FramePersistence, LaterOrdinaryWindowsTakeAValidStoredFrame) {
    struct Case { const char* stored; Rect second; };
    // A stored frame needs at least the minimum size of 320 by 480 and some part on a screen: at x
    // -700 a width of 800 leaves 100 in view, while x 5000 lies beyond the screen's 1920.
    // Otherwise the visible frame is used.
    const Case cases[] = {
        {"{{100, 50}, {800, 600}}", {100, 50, 800, 600}},
        {"{{-700, 50}, {800, 600}}", {-700, 50, 800, 600}},  // partly on the screen
        {"{{100, 50}, {300, 900}}", kVisible},               // too narrow
        {"{{100, 50}, {800, 479}}", kVisible},               // too low
        {"{{5000, 50}, {800, 600}}", kVisible},              // on a display no longer attached
        {"not a rectangle", kVisible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Shell s("room", false);
        s.fp.defaults->set("windowFrame", c.stored);
        s.launch();
        EXPECT_EQ(s.win()->spec.frame, kVisible) << "the first ordinary window fills the visible frame";
        s.d->setScene("stage");
        s.web->completeAll();
        EXPECT_EQ(s.win()->spec.frame, c.second);
    }

    // A float window in between does not count as the first ordinary window.
    Shell s("float", false);
    s.fp.defaults->set("windowFrame", "{{100, 50}, {800, 600}}");
    s.launch();
    s.d->setScene("room");
    s.web->completeAll();
    EXPECT_EQ(s.win()->spec.frame, kVisible);
}

TEST(HideAndShow, OrdinaryWindow) {
    Shell s("room");
    auto item = std::make_shared<fakes::FakeMenuItem>();
    s.d->showItem = item;
    auto* w = s.win();
    ASSERT_TRUE(w->visible);

    s.d->toggleShown();
    EXPECT_FALSE(w->visible);
    EXPECT_EQ(item->title(), "Show Her");
    s.d->toggleShown();
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->frontRegardless, 1);
    EXPECT_EQ(item->title(), "Hide Her");
    EXPECT_EQ(s.fp.app.activations, 1) << "toggling never activates";

    EXPECT_FALSE(s.d->windowShouldClose()) << "closing only hides";
    EXPECT_FALSE(w->visible);
    EXPECT_EQ(item->title(), "Show Her");
    EXPECT_EQ(s.fp.app.terminations, 0);

    EXPECT_TRUE(s.d->applicationShouldHandleReopen(false));
    EXPECT_TRUE(w->visible);
    // The launch made the window key and activated the program once; reopening does both again,
    // where toggling does neither.
    EXPECT_EQ(w->madeKey, 2);
    EXPECT_EQ(s.fp.app.activations, 2);
    EXPECT_EQ(item->title(), "Hide Her");

    EXPECT_TRUE(s.d->applicationShouldHandleReopen(true));
    EXPECT_EQ(w->madeKey, 2) << "a visible window is left alone";

    w->miniaturized = true;
    // A miniaturized window is brought back even when visible windows are reported.
    EXPECT_TRUE(s.d->applicationShouldHandleReopen(true));
    EXPECT_FALSE(w->miniaturized);
    EXPECT_EQ(w->madeKey, 3);

    // A new window resets the item to the hide title.
    s.d->toggleShown();
    s.d->setScene("stage");
    s.web->completeAll();
    EXPECT_EQ(item->title(), "Hide Her");
}

TEST(HideAndShow, FloatWindow) {
    Shell s("float");
    auto item = std::make_shared<fakes::FakeMenuItem>();
    s.d->showItem = item;
    auto* w = s.win();
    EXPECT_TRUE(s.d->windowShouldClose());
    w->orderOut();
    s.d->showMain();
    EXPECT_TRUE(w->visible);
    // Once at launch and once here. Showing the float window leaves the focus where it is.
    EXPECT_EQ(w->frontRegardless, 2);
    EXPECT_EQ(w->madeKey, 0);
    EXPECT_EQ(s.fp.app.activations, 0);
    EXPECT_EQ(item->title(), "Hide Her");
}

TEST(FloatChannel, Titles) {
    Shell s("room");
    EXPECT_TRUE(s.postFloat({{"cmd", "titles"}, {"room", "客厅"}, {"stage", ""}}));
    EXPECT_EQ(s.win()->title(), "Wenmar · 客厅");
    // A value that is not a string is passed over like the empty one before it, and does not wipe
    // a title stored earlier.
    s.postFloat({{"cmd", "titles"}, {"room", 5}, {"stage", nullptr}});
    EXPECT_EQ(s.win()->title(), "Wenmar · 客厅");
    EXPECT_EQ(s.d->sceneTitles, (std::map<std::string, std::string>{{"room", "客厅"}}));

    // Titles live in the delegate, not in the window, so those received in float are used when the
    // next ordinary window is made. The one sent for float is not shown.
    s.d->setScene("float");
    s.web->completeAll();
    s.postFloat({{"cmd", "titles"}, {"stage", "走廊"}, {"float", "x"}});
    EXPECT_EQ(s.win()->title(), "") << "float only stores the titles";
    s.d->setScene("stage");
    s.web->completeAll();
    EXPECT_EQ(s.win()->spec.title, "Wenmar · 走廊");
    s.d->setScene("room");
    s.web->completeAll();
    EXPECT_EQ(s.win()->spec.title, "Wenmar · 客厅");
}

TEST(FloatChannel, SceneQuitAndBadBodies) {
    Shell s("room");
    // These are bodies that are not an object, a cmd that is missing or no string, a scene that is
    // missing, unknown or no string, a wrong capital, titles without a title, and an edge command,
    // which does nothing visible in the room.
    const base::Json ignored[] = {
        base::Json::array({"scene"}), "quit", base::Json::object(), {{"cmd", 5}}, {{"cmd", nullptr}},
        {{"cmd", "scene"}}, {{"cmd", "scene"}, {"v", "garden"}}, {{"cmd", "scene"}, {"v", 1}},
        {{"cmd", "Quit"}}, {{"cmd", "titles"}}, {{"cmd", "edge"}, {"side", "left"}, {"px", 3}},
    };
    for (const auto& body : ignored) s.postFloat(body);
    EXPECT_TRUE(s.web->scripts.empty());
    EXPECT_EQ(s.fp.app.terminations, 0);
    EXPECT_EQ(s.win()->title(), "Wenmar · On the Sofa");

    s.postFloat({{"cmd", "scene"}, {"v", "stage"}});
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{sceneScript("stage")});
    // Quit acts at once, even though the scene switch before it still waits for its completion.
    s.postFloat({{"cmd", "quit"}});
    EXPECT_EQ(s.fp.app.terminations, 1);
}

}  // namespace
