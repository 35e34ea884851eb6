#pragma once
#include "platform/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wenmar::platform {

class Window;
class WebWindow;
class WebWindowDelegate;

// What a web window is made with.
struct WebWindowSpec {
    Rect frame;  // the content rectangle in screen coordinates; the title bar is not counted
    std::string title;
    std::string userAgent;
    bool miniaturizable = true;  // titled, closable and resizable in any case
    WebWindowDelegate* delegate = nullptr;
};

// Asked by a web window about what its page does. Main thread. A call may end the
// window (close it, drop it): the window touches nothing of itself after the call.
class WebWindowDelegate {
public:
    // Makes a window for a page's new window; it shares the opener's session.
    using Maker = std::function<std::unique_ptr<WebWindow>(const WebWindowSpec&)>;

    virtual ~WebWindowDelegate() = default;
    // A navigation of the window's page (also one asking for a new window); false
    // cancels it, with no error page.
    virtual bool decideNavigation(WebWindow& window, const std::optional<std::string>& url) = 0;
    // The page opens a window by script: the answer is a window made with make, kept
    // by the delegate, or nullptr to make none.
    virtual WebWindow* createWindow(WebWindow& opener, const std::optional<std::string>& url, const Maker& make) = 0;
    // The page closed its window by script; the window stays until the delegate closes it.
    virtual void webViewDidClose(WebWindow& window) = 0;
    // The user closes the window (its close button); it is closed right after.
    virtual void windowWillClose(WebWindow& window) = 0;
};

// An ordinary window whose content is a web view of its own. The view shares the page
// web view's website data (cookies) but nothing the page alone has: no custom scheme
// of the page, no message channels, no document-start script.
class WebWindow {
public:
    virtual ~WebWindow() = default;
    // Loads the URL; a load still running after the time-out is stopped. False when
    // the URL cannot be made.
    virtual bool load(const std::string& url, double timeoutSeconds) = 0;
    virtual Rect frame() const = 0;  // the content rectangle in screen coordinates
    virtual std::string title() const = 0;
    // Kept in front of the window and at its level until closed or detached.
    virtual void attachAbove(const Window& parent) = 0;
    virtual void attachAbove(const WebWindow& parent) = 0;
    virtual void detachFromParent() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    // Closes the window for good (no close notification); later page events are dropped.
    virtual void close() = 0;
};

class WebWindowFactory {
public:
    virtual ~WebWindowFactory() = default;
    virtual std::unique_ptr<WebWindow> makeWebWindow(const WebWindowSpec& spec) = 0;
};

}  // namespace wenmar::platform
