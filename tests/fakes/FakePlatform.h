/*
 * Stands in for the desktop side of the platform: application, screens, windows, instance
 * messages, alerts, workspace and event monitors. Code under test talks to the platform
 * interfaces, while the test reads the public fields that record calls and sets the ones that
 * decide answers. Events happen only when a test causes them, by calling a method such as
 * setCompositor() or deliver(), or by invoking a stored handler. FakePlatform holds one of each,
 * together with the virtual-time loop and a temporary folder. The classes here take no locks, so
 * use them from one thread.
 */
#pragma once
#include "base/Defaults.h"
#include "fakes/FakeLoop.h"
#include "fakes/FakeMenus.h"
#include "fakes/FakeSpeechSynthesizer.h"
#include "fakes/FakeWebView.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/App.h"
#include "platform/desktop/EventMonitors.h"
#include "platform/desktop/InstanceBus.h"
#include "platform/desktop/Menu.h"
#include "platform/Platform.h"
#include "platform/desktop/Screens.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace wenmar::fakes {

// Counts activations and terminations without acting on them: terminate() returns to its caller
// and the test goes on, so code after it still runs. run() returns at once as well, so a test
// drives the work through FakeLoop instead.
class FakeApp final : public platform::App {
public:
    void setActivationPolicy(platform::ActivationPolicy p) override { policy = p; }
    platform::ActivationPolicy activationPolicy() const override { return policy; }
    void activate(bool) override { ++activations; }
    void terminate() override { ++terminations; }
    std::vector<std::string> preferredLanguages() const override { return languages; }
    std::optional<bool> naturalScrolling() const override { return natural; }
    long processIdentifier() const override { return pid; }
    void run() override {}

    platform::ActivationPolicy policy = platform::ActivationPolicy::Accessory;
    int activations = 0;
    int terminations = 0;
    std::vector<std::string> languages = {"en-US"};
    // Empty until a test sets it, which stands for a system that gives no answer about the scroll
    // direction.
    std::optional<bool> natural;
    long pid = 4242;
};

class FakeScreens final : public platform::Screens {
public:
    std::vector<platform::Screen> screens() const override { return list; }
    std::optional<platform::Screen> mainScreen() const override {
        // noMain allows the case of screens being listed while none is the main one. Otherwise the
        // first in the list is the main screen.
        if (noMain || list.empty()) return std::nullopt;
        return list.front();
    }
    bool composited() const override { return compositor; }
    void onCompositedChanged(std::function<void()> handler) override { compositorChanged.push_back(handler); }
    // Starts or stops the compositor and tells the handlers.
    void setCompositor(bool on) {
        // The new state is stored first, so a handler that asks composited() gets the new value.
        // Handlers are told even when the value did not change.
        compositor = on;
        for (auto& h : compositorChanged) h();
    }
    // The two rectangles differ in height, 1080 against 1050, so a test can tell which of them a
    // calculation used.
    std::vector<platform::Screen> list = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}}};
    bool noMain = false;
    bool compositor = true;
    // Handlers are not removed, so whatever they capture must still be alive at each
    // setCompositor().
    std::vector<std::function<void()>> compositorChanged;
};

// A window that is only state. Title, frame, level and mouse handling start from the spec and then
// change on their own, while spec keeps what was asked for at creation. It starts hidden until one
// of the ordering calls shows it.
class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(const platform::WindowSpec& s) : spec(s), frame_(s.frame), title_(s.title),
        level_(s.level), ignores_(s.ignoresMouseEvents) {}
    ~FakeWindow() override {
        // Runs in the destructor body, before the members are destroyed, so the callback can still
        // read content and delegate.
        if (retire) retire(*this);
    }
    void setDelegate(platform::WindowDelegate* d) override { delegate = d; }
    void setTitle(const std::string& t) override { title_ = t; }
    std::string title() const override { return title_; }
    platform::Rect frame() const override { return frame_; }
    void setFrame(const platform::Rect& f, double animation = 0) override {
        // The frame jumps to its end value whatever the animation time; the time is only noted. It
        // is stored before the delegate is told, so frame() inside windowDidMove() is already the
        // new one. The delegate is called for an unchanged frame too, so one that sets the frame
        // again from there needs a condition to stop.
        frame_ = f;
        lastAnimation = animation;
        if (delegate) delegate->windowDidMove();
    }
    void setLevel(platform::WindowLevel l) override { level_ = l; }
    platform::WindowLevel level() const override { return level_; }
    void setIgnoresMouseEvents(bool i) override { ignores_ = i; }
    bool ignoresMouseEvents() const override { return ignores_; }
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    void deminiaturize() override { miniaturized = false; }
    void orderOut() override { visible = false; }
    void orderFrontRegardless() override { visible = true; ++frontRegardless; }
    void makeKeyAndOrderFront() override { visible = true; ++madeKey; }
    // Marks the window closed and hidden, but the object, its content and its delegate stay until
    // the owner lets go. The delegate is not told.
    void close() override { closed = true; visible = false; }
    void setContent(std::shared_ptr<platform::WebView> v) override { content = std::move(v); }

    platform::WindowSpec spec;
    platform::WindowDelegate* delegate = nullptr;
    std::shared_ptr<platform::WebView> content;
    bool visible = false, miniaturized = false, closed = false;
    int frontRegardless = 0, madeKey = 0;
    double lastAnimation = 0;
    std::function<void(const FakeWindow&)> retire;  // told when the window is destroyed

private:
    platform::Rect frame_;
    std::string title_;
    platform::WindowLevel level_;
    bool ignores_;
};

// Makes fake windows and keeps a log of how each one ended, so a test can check the teardown after
// the window itself is gone.
class FakeWindowFactory final : public platform::WindowFactory {
public:
    // How a window stood when it was destroyed.
    struct Retired {
        // For example, a window closed with its content still set and its delegate cleared is
        // logged as true, false, true, false.
        bool closed, visible, hadContent, hadDelegate;
    };
    std::unique_ptr<platform::Window> makeWindow(const platform::WindowSpec& spec) override {
        auto w = std::make_unique<FakeWindow>(spec);
        // Shared storage: a window may outlive the factory.
        w->retire = [log = retired](const FakeWindow& gone) {
            log->push_back({gone.closed, gone.visible, gone.content != nullptr, gone.delegate != nullptr});
        };
        // Borrowed only: the caller owns the window, so the pointer may be used just as long as
        // that caller keeps it.
        made.push_back(w.get());
        return w;
    }
    FakeWindow* last() const { return made.empty() ? nullptr : made.back(); }
    std::vector<FakeWindow*> made;  // only the last one is alive
    std::shared_ptr<std::vector<Retired>> retired = std::make_shared<std::vector<Retired>>();
};

// Delivers messages within the process and at once, before post() returns. The sender's own
// observers of that name hear the message too.
class FakeBus final : public platform::InstanceBus {
public:
    void observe(const std::string& name, Handler h) override { observers.emplace_back(name, std::move(h)); }
    void post(const std::string& name, const std::optional<std::string>& object) override {
        // Recorded before delivery, so a handler that posts a reply adds it after the message it
        // answers.
        posted.emplace_back(name, object);
        deliver(name, object);
    }
    // Called directly, this plays a message from another instance: observers hear it, but it does
    // not appear in posted.
    void deliver(const std::string& name, const std::optional<std::string>& object) {
        for (auto& [n, h] : observers)
            if (n == name) h(object);
    }
    std::vector<std::pair<std::string, Handler>> observers;
    std::vector<std::pair<std::string, std::optional<std::string>>> posted;
};

// runModal() notes the two texts and returns immediately, so no test waits for a user.
class FakeAlerts final : public platform::Alerts {
public:
    void runModal(const std::string& m, const std::string& i) override { shown.emplace_back(m, i); }
    std::vector<std::pair<std::string, std::string>> shown;
};

class FakeWorkspace final : public platform::Workspace {
public:
    bool openURL(const std::string& url) override {
        // The address is noted even when accept is false, so a test can check both the attempt and
        // how the refusal is handled.
        opened.push_back(url);
        return accept;
    }
    void reveal(const std::string& path) override { revealed.push_back(path); }
    std::vector<std::string> opened, revealed;
    bool accept = true;
};

// Keeps the handlers for the test to call with events of its own. The tokens are empty: destroying
// one leaves its handler in the list.
class FakeEventMonitors final : public platform::EventMonitors {
public:
    struct Token final : platform::MonitorToken {};
    std::unique_ptr<platform::MonitorToken> addGlobalScrollMonitor(
        std::function<void(const platform::InputEvent&)> h) override {
        global.push_back(std::move(h));
        order.push_back("global");
        return std::make_unique<Token>();
    }
    std::unique_ptr<platform::MonitorToken> addLocalMonitor(std::function<bool(const platform::InputEvent&)> h) override {
        local.push_back(std::move(h));
        order.push_back("local");
        return std::make_unique<Token>();
    }
    std::vector<std::function<void(const platform::InputEvent&)>> global;
    std::vector<std::function<bool(const platform::InputEvent&)>> local;
    // Shows the sequence across both lists, which they cannot show apart: a local monitor added
    // before a global one gives "local", "global".
    std::vector<std::string> order;
};

class FakeMenuItem final : public platform::MenuItem {
public:
    void setTitle(const std::string& t) override { title_ = t; }
    std::string title() const override { return title_; }
    void setState(bool on) override { state_ = on; }
    bool state() const override { return state_; }

private:
    std::string title_;
    bool state_ = false;
};

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    // Only joins the path; nothing is created on disk.
    std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

private:
    std::filesystem::path path_;
};

// Every fake of the foundation, wired into one Platform.
struct FakePlatform {
    FakePlatform();
    FakeLoop loop;
    TempDir dir;
    // Declared after dir and so destroyed before it, while the folder still exists.
    std::unique_ptr<base::Defaults> defaults;
    FakeApp app;
    FakeScreens screens;
    FakeWindowFactory windows;
    FakeWebViewFactory webViews;
    FakeBus bus;
    FakeAlerts alerts;
    FakeWorkspace workspace;
    FakeEventMonitors monitors;
    FakeMenu mainMenu;
    FakeStatusBar statusBar;
    FakePointer pointer;
    FakeSpeechSynthesizer synthesizer;
    // Declared last, so it is destroyed first, while the fakes above are still alive. Keep it
    // below them.
    platform::Platform platform;
};

}  // namespace wenmar::fakes
