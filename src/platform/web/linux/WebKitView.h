#pragma once
#include "platform/web/WebView.h"
#include "platform/web/linux/DeliveryWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

namespace wenmar::platform::linux_ {

class WebKitSchemeTask;

// The page's web view: WebKitGTK with the channels as script-message handlers and
// the custom schemes registered as secure, CORS-enabled schemes.
class WebKitView final : public WebView, public std::enable_shared_from_this<WebKitView> {
public:
    static std::shared_ptr<WebKitView> make(const Rect& frame, WebViewConfiguration config);
    ~WebKitView() override;

    void setDocumentStartScript(const std::string& source) override;
    void evaluate(const std::string& script, ScriptCompletion completion) override;
    bool load(const std::string& url, double timeoutSeconds) override;
    void reload() override;
    void setDrawsBackground(bool draws) override;
    bool drawsBackground() const override { return draws_; }
    void setInspectable(bool inspectable) override;
    void setFrame(const Rect& frame) override;

    // Still owned by this object; a container that takes the widget adds its own reference.
    GtkWidget* widget() const { return GTK_WIDGET(view_); }

private:
    WebKitView() = default;
    void setUp(const Rect& frame, WebViewConfiguration config);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
    void stopPendingTasks();
    // Whether the address is the page's own (its origin, then "/", "?", "#" or nothing).
    bool isPage(const char* uri) const;

    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::shared_ptr<DeliveryWindow> window_;
    struct Channel {
        WebKitView* owner;
        ChannelHandler handler;
    };
    std::vector<std::unique_ptr<Channel>> channels_;
    struct Scheme {
        // Weak, because the view owns this record through schemes_; a shared pointer would make a
        // cycle and keep the view alive forever.
        std::weak_ptr<WebKitView> owner;
        std::shared_ptr<SchemeHandler> handler;
    };
    std::map<std::string, std::unique_ptr<Scheme>> schemes_;
    std::map<uint64_t, std::weak_ptr<WebKitSchemeTask>> pending_;
    bool draws_ = true;
    guint loadTimeout_ = 0;
    std::string pageOrigin_;
    std::function<void(const std::string&)> openExternal_;
};

class WebKitViewFactory final : public WebViewFactory {
public:
    std::shared_ptr<WebView> makeWebView(const Rect& frame, WebViewConfiguration config) override {
        return WebKitView::make(frame, std::move(config));
    }
};

}  // namespace wenmar::platform::linux_
