#pragma once
#include "platform/desktop/App.h"
#include "platform/desktop/Window.h"

#include <gtk/gtk.h>

#include <deque>
#include <memory>

namespace wenmar::platform::linux_ {

// A GTK toplevel in one of the two forms the scenes use: a transparent, borderless,
// click-through panel (RGBA visual, keep-above, sticky) or an ordinary window.
class GtkPanel final : public Window {
public:
    GtkPanel(const WindowSpec& spec, bool accessory);
    ~GtkPanel() override;

    void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }
    void setTitle(const std::string& title) override;
    std::string title() const override;
    Rect frame() const override;
    void setFrame(const Rect& frame, double animationSeconds) override;
    void setLevel(WindowLevel level) override;
    WindowLevel level() const override { return level_; }
    void setIgnoresMouseEvents(bool ignores) override;
    bool ignoresMouseEvents() const override { return ignores_; }
    bool isVisible() const override;
    bool isMiniaturized() const override { return iconified_; }
    void deminiaturize() override;
    void orderOut() override;
    void orderFrontRegardless() override;
    void makeKeyAndOrderFront() override;
    void close() override;
    void setContent(std::shared_ptr<WebView> view) override;

    GtkWidget* widget() const { return window_; }

    // Taskbar and pager hints for every live panel (the accessory policy hides them).
    static void applyPolicyToAll(bool accessory);
    // Presents the newest visible panel with the keyboard focus.
    static void presentKey();
    // The live panel whose toplevel holds this GDK window, if any.
    static GtkPanel* fromGdkWindow(GdkWindow* window);

    // The main menu's accelerators, on every panel now and later.
    static void setAccelGroup(GtkAccelGroup* group);
    // The newest visible panel's window, if any.
    static GtkWindow* newestVisible();
    // Iconifies (or brings back) every live panel.
    static void iconifyAll(bool iconify);

    // A desktop rectangle as X11 can carry it: 16-bit positions, sizes of 1 to 32767.
    static Rect clampToX11(const Rect& desktop);

private:
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onRealize(GtkWidget*, gpointer self);
    static gboolean onMap(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean animationStep(gpointer self);
    static gboolean settle(gpointer self);
    void applyInputShape();
    // Asks for an outer frame in desktop coordinates and tells the delegate.
    void applyDesktopFrame(const Rect& desktop, bool tell);
    void request(const Rect& desktop);
    Rect outerFrame(GtkWidget* w, const GdkEventConfigure* event) const;
    void stopAnimation();
    void stopSettling();

    GtkWidget* window_ = nullptr;
    WindowDelegate* delegate_ = nullptr;
    std::shared_ptr<WebView> content_;
    WindowLevel level_;
    bool borderless_;
    bool ignores_;
    bool iconified_ = false;
    bool closed_ = false;
    // The outer frame (decorations included) in desktop coordinates, as last asked
    // for by the shell or, when nothing the shell asked for is on its way, as the X
    // server reports it.
    Rect desktop_;
    // Frames asked for and not yet reported back, with the time they were asked for.
    std::deque<std::pair<Rect, gint64>> pending_;
    Rect asked_;  // the last frame asked for
    // False from mapping until the window manager has placed the window: its
    // placement is nobody's move.
    bool settled_ = false;
    bool shellAsked_ = false;  // the shell has set a frame since the window was made
    guint settle_ = 0;
    int settleLooks_ = 0;
    guint animation_ = 0;
    Rect animFrom_, animTo_;
    gint64 animStart_ = 0;
    double animSeconds_ = 0;
};

class GtkPanelFactory final : public WindowFactory {
public:
    explicit GtkPanelFactory(const platform::App& app) : app_(app) {}
    std::unique_ptr<Window> makeWindow(const WindowSpec& spec) override;

private:
    const platform::App& app_;
};

}  // namespace wenmar::platform::linux_
