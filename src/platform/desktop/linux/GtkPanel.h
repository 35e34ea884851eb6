#pragma once
#include "platform/desktop/App.h"
#include "platform/desktop/Window.h"

#include <gtk/gtk.h>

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

private:
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onRealize(GtkWidget*, gpointer self);
    static gboolean animationStep(gpointer self);
    void applyInputShape();
    void applyDesktopFrame(const Rect& desktop);
    void stopAnimation();

    GtkWidget* window_ = nullptr;
    WindowDelegate* delegate_ = nullptr;
    std::shared_ptr<WebView> content_;
    WindowLevel level_;
    bool borderless_;
    bool ignores_;
    bool iconified_ = false;
    bool closed_ = false;
    Rect desktop_;  // the frame in desktop coordinates, as last requested or reported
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
