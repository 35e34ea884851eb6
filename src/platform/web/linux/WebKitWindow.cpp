#include "platform/web/linux/WebKitWindow.h"

#include "platform/desktop/linux/GtkPanel.h"
#include "platform/desktop/linux/ScreenSpace.h"
#include "platform/web/linux/CaBundleTrust.h"

#include <algorithm>
#include <cmath>

namespace wenmar::platform::linux_ {
namespace {
// Nothing at any step, be it the action, its request or the address, and also an empty address,
// gives nullopt.
std::optional<std::string> requestUrl(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

// Rounds first, then limits to the signed 16-bit range: -12.6 becomes -13 and 40000 becomes 32767.
int clamp16(double v) { return int(std::clamp(std::lround(v), -32768L, 32767L)); }
}  // namespace

WebKitWindow::WebKitWindow(const WebWindowSpec& spec, WebKitWebView* related) : delegate_(spec.delegate) {
    if (related) {
        // Same context, settings and (empty) content manager as the view that opened it.
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
    } else {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                             "user-content-manager", content, nullptr));
        g_object_unref(content);
    }
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_user_agent(settings, spec.userAgent.empty() ? nullptr : spec.userAgent.c_str());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    if (!spec.miniaturizable) gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    desktop_ = ScreenSpace::toDesktop(spec.frame);
    // The frame is given by its content: with the default gravity the window manager
    // would put its title bar where the content should start.
    gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_STATIC);
    gtk_window_set_default_size(GTK_WINDOW(window_), std::max(1, clamp16(desktop_.width)),
                                std::max(1, clamp16(desktop_.height)));
    gtk_window_move(GTK_WINDOW(window_), clamp16(desktop_.x), clamp16(desktop_.y));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecide), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(trustFromCaBundle), nullptr);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
}

WebKitWindow::~WebKitWindow() {
    // Timer, parent signal and own signals go first, since they carry a raw pointer to this object
    // and destroying the window can raise events. The view is a child of the window and is
    // destroyed with it, but its memory stays until the last unref.
    stopTimer();
    detachFromParent();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(view_);
}

bool WebKitWindow::load(const std::string& url, double timeoutSeconds) {
    if (closed_ || url.empty() || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    webkit_web_view_load_uri(view_, url.c_str());
    stopTimer();
    // A negative time-out counts as 0, so the load is stopped at the next turn of the main loop;
    // 1.5 seconds gives 1500 milliseconds.
    loadTimeout_ = g_timeout_add(guint(std::lround(std::max(0.0, timeoutSeconds) * 1000)),
                                 [](gpointer data) -> gboolean {
                                     auto* self = static_cast<WebKitWindow*>(data);
                                     // Cleared first: the stop can finish the load, and
                                     // onLoadChanged would then have stopTimer remove the source
                                     // that is running now.
                                     self->loadTimeout_ = 0;
                                     webkit_web_view_stop_loading(self->view_);
                                     return G_SOURCE_REMOVE;
                                 },
                                 this);
    return true;
}

void WebKitWindow::stopTimer() {
    if (loadTimeout_) g_source_remove(loadTimeout_);
    loadTimeout_ = 0;
}

Rect WebKitWindow::frame() const { return ScreenSpace::fromDesktop(desktop_); }

std::string WebKitWindow::title() const {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
}

void WebKitWindow::attachAbove(const Window& parent) {
    // A parent that is not a GtkPanel is ignored, and the window stays attached as it was.
    if (auto* panel = dynamic_cast<const GtkPanel*>(&parent)) attachTo(panel->widget(), parent.level() == WindowLevel::Floating);
}

void WebKitWindow::attachAbove(const WebWindow& parent) {
    // Takes over the parent's keep-above state, so a chain of windows over a floating panel stays
    // at one level.
    if (auto* owner = dynamic_cast<const WebKitWindow*>(&parent)) attachTo(owner->window_, owner->keptAbove_);
}

void WebKitWindow::attachTo(GtkWidget* parent, bool keepAbove) {
    if (closed_) return;
    // Ends the link to an earlier parent first; otherwise its signal would go on moving this
    // window.
    detachFromParent();
    gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent));
    keptAbove_ = keepAbove;
    gtk_window_set_keep_above(GTK_WINDOW(window_), keptAbove_);
    parent_ = parent;
    // GObject sets parent_ to null when the parent is finalized, so a later detach does not touch
    // a dead widget. The address of the member is registered, so it has to be removed before this
    // object goes.
    g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
    // The starting point for the differences that onParentConfigure works out.
    gtk_window_get_position(GTK_WINDOW(parent_), &parentX_, &parentY_);
    g_signal_connect(parent_, "configure-event", G_CALLBACK(onParentConfigure), this);
}

void WebKitWindow::detachFromParent() {
    gtk_window_set_transient_for(GTK_WINDOW(window_), nullptr);
    if (!parent_) return;
    g_signal_handlers_disconnect_by_data(parent_, this);
    g_object_remove_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
    parent_ = nullptr;
}

gboolean WebKitWindow::onParentConfigure(GtkWidget* parent, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(parent), &x, &y);
    // For example, a parent going from (100, 80) to (130, 75) gives 30 and -5, and a window at
    // (400, 300) moves to (430, 295). A pure resize gives 0 and 0 and moves nothing. The user may
    // place the window elsewhere, as its distance to the parent is not fixed.
    int dx = x - self->parentX_, dy = y - self->parentY_;
    self->parentX_ = x;
    self->parentY_ = y;
    if ((dx || dy) && !self->closed_) {
        int ox = 0, oy = 0;
        gtk_window_get_position(GTK_WINDOW(self->window_), &ox, &oy);
        gtk_window_move(GTK_WINDOW(self->window_), clamp16(ox + dx), clamp16(oy + dy));
    }
    return FALSE;
}

void WebKitWindow::makeKeyAndOrderFront() {
    if (closed_) return;
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void WebKitWindow::close() {
    if (closed_) return;
    // Set before anything else, so that events raised by stopping the load no longer reach the
    // delegate, and a nested close() returns at once.
    closed_ = true;
    stopTimer();
    webkit_web_view_stop_loading(view_);
    detachFromParent();
    gtk_widget_hide(window_);
}

gboolean WebKitWindow::onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    // Other decisions, such as those about a response, are left to WebKit's default by returning
    // FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* self = static_cast<WebKitWindow*>(data);
    if (self->closed_ || !self->delegate_) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto url = requestUrl(webkit_navigation_policy_decision_get_navigation_action(navigation));
    // The decision is held by the signal; self may be gone after the call.
    g_object_ref(decision);
    bool allow = self->delegate_->decideNavigation(*self, url);
    if (allow) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
    return TRUE;
}

GtkWidget* WebKitWindow::onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    if (self->closed_ || !self->delegate_) return nullptr;
    auto url = requestUrl(action);
    WebKitWebView* made = nullptr;
    // The opener's view is passed as the related view, which gives the popup its session. The
    // lambda refers to a local variable, so the delegate may call it during createWindow but must
    // not keep it for later.
    WebWindowDelegate::Maker make = [view, &made](const WebWindowSpec& spec) -> std::unique_ptr<WebWindow> {
        auto w = std::make_unique<WebKitWindow>(spec, view);
        made = w->view_;
        return w;
    };
    WebWindow* popup = self->delegate_->createWindow(*self, url, make);
    // WebKit loads the request into the view it gets back; the delegate keeps its window.
    return popup && made ? GTK_WIDGET(made) : nullptr;
}

void WebKitWindow::onClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    if (self->closed_ || !self->delegate_) return;
    self->delegate_->webViewDidClose(*self);
}

gboolean WebKitWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    if (self->closed_) return TRUE;
    WebWindowDelegate* delegate = self->delegate_;
    // The window is closed before the delegate hears of it, so the delegate may destroy it in the
    // call. Returning TRUE keeps GTK from destroying the widget itself, which is left to the
    // destructor.
    self->close();
    if (delegate) delegate->windowWillClose(*self);
    return TRUE;
}

gboolean WebKitWindow::onConfigure(GtkWidget* w, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    int x = event->x, y = event->y;
    // Asks GTK for the position in the same terms gtk_window_move uses; the event supplies the
    // size. The result is what frame() converts back, so it follows moves by the user as well.
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    self->desktop_ = Rect{double(x), double(y), double(event->width), double(event->height)};
    return FALSE;
}

void WebKitWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Also reached after a failed load, so no timer is left to stop a later one.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WebKitWindow*>(data)->stopTimer();
}

}  // namespace wenmar::platform::linux_
