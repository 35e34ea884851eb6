/*
 * Runs one web sign-in at a time and hands its single result to a callback. open() cancels the
 * sign-in in progress and stores the new one in the static current, which keeps it alive while it
 * is open. Events of the web windows arrive as delegate calls and end in finish() or
 * windowWillClose(), where finished_ lets the first one through and stops the rest. Windows and
 * the object itself are let go by a posted task, since the call that ends them may still be
 * running inside them.
 */
#include "ai/LoginWindow.h"

#include "base/Loop.h"
#include "platform/desktop/App.h"
#include "platform/desktop/Screens.h"
#include "platform/desktop/Window.h"

#include <algorithm>
#include <cctype>

namespace wenmar::ai {
namespace {
using platform::Rect;

constexpr double kGap = 12;      // between the page's window and the sign-in window
constexpr double kOverlap = 40;  // in from the page's window's left edge, where the gap does not fit
constexpr double kDrop = 60;     // the content's top below the page's window's top
// For a sign-in window with left edge 100 and top 800, a popup 640 high gets x = 110 and y = 800 -
// 30 - 640 = 130, which puts its top at 770.
constexpr double kPopupInset = 10, kPopupDrop = 30;

base::Json ok() { return {{"ok", true}, {"provider", "web"}}; }
base::Json cancelled() { return {{"cancelled", true}}; }

double overlapArea(const Rect& a, const Rect& b) {
    double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    // Both sides must be positive: for rectangles apart in both directions, two negative sides
    // would multiply to a positive area.
    return w > 0 && h > 0 ? w * h : 0;
}

// The screen that holds most of the window, else the main screen.
std::optional<platform::Screen> screenOf(const Rect& frame, const platform::Screens& screens) {
    std::optional<platform::Screen> best;
    double most = 0;
    for (const auto& s : screens.screens()) {
        double a = overlapArea(frame, s.frame);
        // On a tie the earlier screen stays. A window outside every screen leaves best empty.
        if (a > most) {
            most = a;
            best = s;
        }
    }
    return best ? best : screens.mainScreen();
}
}  // namespace

std::shared_ptr<LoginWindow> LoginWindow::current;

void LoginWindow::open(const platform::Platform& platform, const std::string& url, const platform::Window* near,
                       Done done) {
    // The old sign-in's callback runs in here, before the new window exists.
    if (current) current->finish(cancelled());
    auto w = std::make_shared<LoginWindow>(platform, std::move(done));
    // Set before show(), which may finish at once: clearCurrent() acts only on the object that is
    // current.
    current = w;
    w->show(url, near);
}

LoginWindow::LoginWindow(const platform::Platform& platform, Done done) : platform_(platform), done_(std::move(done)) {}

LoginWindow::~LoginWindow() = default;

void LoginWindow::show(const std::string& url, const platform::Window* near) {
    std::string first;
    if (platform_.app) {
        auto languages = platform_.app->preferredLanguages();
        if (!languages.empty()) first = languages.front();
    }
    platform::WebWindowSpec spec;
    Point o = origin(width, height, near, platform_.screens);
    spec.frame = Rect{o.x, o.y, width, height};
    // A prefix test: "zh-Hans" matches, while an empty text, when no language is known, gives the
    // English title.
    spec.title = first.rfind("zh", 0) == 0 ? "登录 Wenmar" : "Sign in to Wenmar";
    spec.userAgent = userAgent;
    spec.miniaturizable = true;
    spec.delegate = this;
    if (platform_.webWindows) window_ = platform_.webWindows->makeWebWindow(spec);
    if (!window_) {
        // Nothing to show the sign-in in: the user could only have closed it.
        finish(cancelled());
        return;
    }
    window_->load(url, loadTimeout);
    if (near && near->isVisible()) window_->attachAbove(*near);
    // Activating presents our newest ordinary window, so it goes first.
    if (platform_.app) platform_.app->activate(true);
    window_->makeKeyAndOrderFront();
}

LoginWindow::Point LoginWindow::origin(double w, double h, const platform::Window* near,
                                       const platform::Screens* screens) {
    if (near && near->isVisible() && screens) {
        Rect f = near->frame();
        if (auto screen = screenOf(f, *screens)) {
            const Rect& v = screen->visibleFrame;
            double x = f.minX() - w - kGap;
            // With a visible area starting at 0 and width 460, a page window at 600 gives x = 600
            // - 460 - 12 = 128. At 300 the result would be -172, so the window overlaps at 300 +
            // 40 = 340.
            if (x < v.minX()) x = std::max(v.minX(), f.minX() + kOverlap);
            // y grows upwards: a page window with its top at 900 gives 900 - 680 - 60 = 160. The
            // outer min wins over the max, so a window taller than the visible area keeps its top
            // in view and runs out at the bottom.
            double y = std::min(v.maxY() - h, std::max(v.minY(), f.maxY() - h - kDrop));
            return {x, y};
        }
    }
    // Stands in when no screen is known; the sign-in window then lands at 410, 60.
    Rect v{0, 0, 1280, 800};
    if (screens) {
        if (auto main = screens->mainScreen()) {
            v = main->visibleFrame;
        } else {
            auto all = screens->screens();
            if (!all.empty()) v = all.front().visibleFrame;
        }
    }
    return {v.midX() - w / 2, v.y + v.height / 2 - h / 2};
}

bool LoginWindow::isCallback(const std::optional<std::string>& url) {
    if (!url) return false;
    auto colon = url->find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url->substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Compares only what precedes the first colon, in lower case: "Wenmar-App:done" matches, an
    // https address with the scheme in its query does not.
    return scheme == callbackScheme;
}

bool LoginWindow::decideNavigation(platform::WebWindow&, const std::optional<std::string>& url) {
    if (!isCallback(url)) return true;
    finish(ok());
    // The callback address is a signal and not a page to show, so the navigation is refused.
    return false;
}

platform::WebWindow* LoginWindow::createWindow(platform::WebWindow&, const std::optional<std::string>& url,
                                               const Maker& make) {
    // The sign-in page may also open the callback address as a new window; that counts as success
    // too.
    if (isCallback(url)) {
        finish(ok());
        return nullptr;
    }
    // After the end closePopups() has already run, so a popup made now would have nobody to close
    // it.
    if (finished_ || !window_ || !make) return nullptr;
    Rect owner = window_->frame();
    platform::WebWindowSpec spec;
    // Top-left corner just inside the sign-in window's, whatever the page asked for.
    spec.frame = Rect{owner.minX() + kPopupInset, owner.maxY() - kPopupDrop - popupHeight, popupWidth, popupHeight};
    spec.title = window_->title();
    spec.userAgent = userAgent;
    spec.miniaturizable = false;
    spec.delegate = this;
    auto popup = make(spec);
    if (!popup) return nullptr;
    popup->attachAbove(*window_);
    popup->makeKeyAndOrderFront();
    popups_.push_back(std::move(popup));
    // The vector holds pointers, so this address stays good when the vector grows, until the popup
    // is retired.
    return popups_.back().get();
}

void LoginWindow::webViewDidClose(platform::WebWindow& view) {
    if (&view == window_.get()) {
        finish(cancelled());
        return;
    }
    auto it = std::find_if(popups_.begin(), popups_.end(), [&](const auto& p) { return p.get() == &view; });
    if (it == popups_.end()) return;
    auto popup = std::move(*it);
    // Taken out before it is closed, so that an event raised by the close no longer finds it.
    popups_.erase(it);
    retire(std::move(popup));
}

void LoginWindow::windowWillClose(platform::WebWindow& closing) {
    // The close of a popup does not end the sign-in. finish() sets finished_ before it closes the
    // window, so a notice caused by that close stops here.
    if (&closing != window_.get() || finished_) return;
    finished_ = true;
    closePopups();
    clearCurrent();
    if (done_) done_(cancelled());
}

void LoginWindow::finish(const base::Json& result) {
    if (finished_) return;
    // Set before anything is closed, because closing can call back into this object.
    finished_ = true;
    if (window_) window_->detachFromParent();
    closePopups();
    if (window_) window_->close();
    // Comes before the callback, so that a callback which opens a new sign-in does not find this
    // one as current.
    clearCurrent();
    if (done_) done_(result);
}

void LoginWindow::closePopups() {
    // Moved into a local first, so that events during the closing see an empty list and not one
    // being walked.
    auto popups = std::move(popups_);
    popups_.clear();
    for (auto& p : popups) retire(std::move(p));
}

void LoginWindow::retire(std::unique_ptr<platform::WebWindow> w) {
    if (!w) return;
    w->close();
    std::shared_ptr<platform::WebWindow> later(std::move(w));
    // The task does nothing; it holds the last reference, so the window is destroyed when the loop
    // drops the task.
    if (platform_.loop) platform_.loop->post([later] {});
}

void LoginWindow::clearCurrent() {
    // An object that is no longer current must not clear a newer sign-in.
    if (current.get() != this) return;
    // Released on a later turn: this call may come from one of its own windows.
    std::shared_ptr<LoginWindow> later = std::move(current);
    current.reset();
    if (platform_.loop) platform_.loop->post([later] {});
}

}  // namespace wenmar::ai
