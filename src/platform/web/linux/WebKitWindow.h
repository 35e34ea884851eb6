#pragma once
#include "platform/web/WebWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace wenmar::platform::linux_ {

// An ordinary GTK window holding a WebKitGTK view of its own. The view lives in the
// default web context, so it shares the page's website data (cookies), but it has a
// user content manager of its own: no message channels, no document-start script.
// The page's scheme handler refuses its requests. Windows its page opens by script are
// views related to it (same settings and content manager), never to the page's view.
class WebKitWindow final : public WebWindow {
public:
    explicit WebKitWindow(const WebWindowSpec& spec, WebKitWebView* related = nullptr);
    ~WebKitWindow() override;
    WebKitWindow(const WebKitWindow&) = delete;
    WebKitWindow& operator=(const WebKitWindow&) = delete;

    bool load(const std::string& url, double timeoutSeconds) override;
    Rect frame() const override;
    std::string title() const override;
    void attachAbove(const Window& parent) override;
    void attachAbove(const WebWindow& parent) override;
    void detachFromParent() override;
    void makeKeyAndOrderFront() override;
    void close() override;

    GtkWidget* widget() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void onClose(WebKitWebView*, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onParentConfigure(GtkWidget* parent, GdkEventConfigure*, gpointer self);
    void stopTimer();
    // Kept above parent, following it when it moves.
    void attachTo(GtkWidget* parent, bool keepAbove);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebWindowDelegate* delegate_ = nullptr;
    Rect desktop_;  // the content rectangle in desktop coordinates
    GtkWidget* parent_ = nullptr;  // weak: cleared when the parent goes
    int parentX_ = 0, parentY_ = 0;
    bool keptAbove_ = false;
    bool closed_ = false;
    guint loadTimeout_ = 0;
};

class WebKitWindowFactory final : public WebWindowFactory {
public:
    std::unique_ptr<WebWindow> makeWebWindow(const WebWindowSpec& spec) override {
        return std::make_unique<WebKitWindow>(spec);
    }
};

}  // namespace wenmar::platform::linux_
