#pragma once
#include "platform/Geometry.h"

#include <memory>
#include <optional>
#include <string>

namespace wenmar::platform {

class WebView;

enum class WindowLevel { Normal, Floating };

// Everything that a window is given when it is made.
struct WindowSpec {
    Rect frame;
    bool borderless = false;       // else titled, closable, miniaturizable, resizable
    bool nonActivating = false;    // a panel that does not activate the application
    bool opaque = true;            // false: transparent background (needs an RGBA visual)
    bool hasShadow = true;
    WindowLevel level = WindowLevel::Normal;
    bool allSpaces = false;        // shown on every desktop, also beside full-screen windows
    bool ignoresMouseEvents = false;
    std::optional<std::pair<double, double>> minSize;
    std::string title;
};

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose() = 0;
    virtual void windowDidMove() = 0;
    virtual void windowDidResize() = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual void setDelegate(WindowDelegate* delegate) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual Rect frame() const = 0;
    // Moves and resizes; with animationSeconds > 0 the move is animated (ease in, ease out).
    virtual void setFrame(const Rect& frame, double animationSeconds = 0) = 0;
    virtual void setLevel(WindowLevel level) = 0;
    virtual WindowLevel level() const = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual bool ignoresMouseEvents() const = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMiniaturized() const = 0;
    virtual void deminiaturize() = 0;
    virtual void orderOut() = 0;
    virtual void orderFrontRegardless() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void close() = 0;
    // The web view becomes the window's content, filling it; nullptr takes it out.
    virtual void setContent(std::shared_ptr<WebView> view) = 0;
};

class WindowFactory {
public:
    virtual ~WindowFactory() = default;
    virtual std::unique_ptr<Window> makeWindow(const WindowSpec& spec) = 0;
};

}  // namespace wenmar::platform
