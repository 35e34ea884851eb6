#include "platform/desktop/linux/GtkPanel.h"

#include "platform/desktop/App.h"
#include "platform/desktop/linux/ScreenSpace.h"
#include "platform/web/linux/WebKitView.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace wenmar::platform::linux_ {
namespace {
std::vector<GtkPanel*>& livePanels() {
    static std::vector<GtkPanel*> panels;
    return panels;
}

void setBackground(GtkWidget* w, const char* css) {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(p),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(p);
}
}  // namespace

GtkPanel::GtkPanel(const WindowSpec& spec, bool accessory)
    : level_(spec.level), borderless_(spec.borderless), ignores_(spec.ignoresMouseEvents) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    if (!spec.opaque) {
        // The visual must be chosen before the window is realized.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
            gtk_widget_set_visual(window_, rgba);
        gtk_widget_set_app_paintable(window_, TRUE);
        setBackground(window_, "window { background-color: transparent; }");
    } else {
        setBackground(window_, "window { background-color: black; }");
    }
    gtk_window_set_decorated(GTK_WINDOW(window_), !spec.borderless);
    gtk_window_set_resizable(GTK_WINDOW(window_), !spec.borderless);
    if (spec.borderless) gtk_window_set_title(GTK_WINDOW(window_), "");
    else gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    if (spec.nonActivating) gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), spec.level == WindowLevel::Floating);
    if (spec.allSpaces) gtk_window_stick(GTK_WINDOW(window_));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), accessory);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), accessory);
    if (spec.minSize) {
        GdkGeometry g{};
        g.min_width = static_cast<int>(spec.minSize->first);
        g.min_height = static_cast<int>(spec.minSize->second);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    desktop_ = ScreenSpace::toDesktop(spec.frame);
    gtk_window_set_default_size(GTK_WINDOW(window_), std::max(1, int(std::lround(desktop_.width))),
                                std::max(1, int(std::lround(desktop_.height))));
    gtk_window_move(GTK_WINDOW(window_), int(std::lround(desktop_.x)), int(std::lround(desktop_.y)));

    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
    livePanels().push_back(this);
}

GtkPanel::~GtkPanel() {
    stopAnimation();
    std::erase(livePanels(), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (content_) setContent(nullptr);
    if (!closed_) gtk_widget_destroy(window_);
    g_object_unref(window_);
}

void GtkPanel::setTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

std::string GtkPanel::title() const {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
}

Rect GtkPanel::frame() const { return ScreenSpace::fromDesktop(desktop_); }

void GtkPanel::applyDesktopFrame(const Rect& d) {
    desktop_ = d;
    gtk_window_move(GTK_WINDOW(window_), int(std::lround(d.x)), int(std::lround(d.y)));
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, int(std::lround(d.width))),
                      std::max(1, int(std::lround(d.height))));
}

void GtkPanel::setFrame(const Rect& frame, double animationSeconds) {
    stopAnimation();
    Rect target = ScreenSpace::toDesktop(frame);
    if (animationSeconds <= 0) {
        applyDesktopFrame(target);
        return;
    }
    animFrom_ = desktop_;
    animTo_ = target;
    animSeconds_ = animationSeconds;
    animStart_ = g_get_monotonic_time();
    animation_ = g_timeout_add(16, animationStep, this);
}

gboolean GtkPanel::animationStep(gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    double t = double(g_get_monotonic_time() - self->animStart_) / 1e6 / self->animSeconds_;
    t = std::clamp(t, 0.0, 1.0);
    double e = t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;  // ease in, ease out
    auto mix = [e](double a, double b) { return a + (b - a) * e; };
    const Rect& a = self->animFrom_;
    const Rect& b = self->animTo_;
    self->applyDesktopFrame({mix(a.x, b.x), mix(a.y, b.y), mix(a.width, b.width), mix(a.height, b.height)});
    if (t >= 1.0) {
        self->animation_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void GtkPanel::stopAnimation() {
    if (animation_) g_source_remove(animation_);
    animation_ = 0;
}

void GtkPanel::setLevel(WindowLevel level) {
    level_ = level;
    gtk_window_set_keep_above(GTK_WINDOW(window_), level == WindowLevel::Floating);
}

void GtkPanel::setIgnoresMouseEvents(bool ignores) {
    ignores_ = ignores;
    applyInputShape();
}

void GtkPanel::applyInputShape() {
    GdkWindow* w = gtk_widget_get_window(window_);
    if (!w) return;
    if (ignores_) {
        // An empty input shape: the X server hands every click to what lies below.
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(w, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(w, nullptr, 0, 0);
    }
}

void GtkPanel::onRealize(GtkWidget*, gpointer self) { static_cast<GtkPanel*>(self)->applyInputShape(); }

bool GtkPanel::isVisible() const { return gtk_widget_get_visible(window_); }

void GtkPanel::deminiaturize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void GtkPanel::orderOut() { gtk_widget_hide(window_); }

void GtkPanel::orderFrontRegardless() {
    gtk_widget_show(window_);
    if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_raise(w);
    applyInputShape();
}

void GtkPanel::makeKeyAndOrderFront() {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
    applyInputShape();
}

void GtkPanel::close() {
    if (closed_) return;
    stopAnimation();
    if (content_) setContent(nullptr);
    closed_ = true;
    gtk_widget_destroy(window_);
}

void GtkPanel::setContent(std::shared_ptr<WebView> view) {
    if (content_) {
        if (auto* old = dynamic_cast<WebKitView*>(content_.get())) {
            GtkWidget* w = old->widget();
            if (gtk_widget_get_parent(w) == window_) gtk_container_remove(GTK_CONTAINER(window_), w);
        }
    }
    content_ = std::move(view);
    if (!content_ || closed_) return;
    if (auto* v = dynamic_cast<WebKitView*>(content_.get())) {
        GtkWidget* w = v->widget();
        if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(parent), w);
        gtk_container_add(GTK_CONTAINER(window_), w);
        gtk_widget_show(w);
    }
}

gboolean GtkPanel::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    // Closing never destroys the window here: it goes ahead only as ordering it out.
    bool close = self->delegate_ ? self->delegate_->windowShouldClose() : true;
    if (close) self->orderOut();
    return TRUE;
}

gboolean GtkPanel::onConfigure(GtkWidget* w, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    int x = event->x, y = event->y;
    if (!self->borderless_) gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    Rect now{double(x), double(y), double(event->width), double(event->height)};
    Rect before = self->desktop_;
    if (self->animation_ == 0) self->desktop_ = now;
    bool moved = now.x != before.x || now.y != before.y;
    bool resized = now.width != before.width || now.height != before.height;
    if (self->delegate_) {
        if (moved) self->delegate_->windowDidMove();
        if (resized) self->delegate_->windowDidResize();
    }
    return FALSE;
}

gboolean GtkPanel::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkPanel*>(data)->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void GtkPanel::applyPolicyToAll(bool accessory) {
    for (GtkPanel* p : livePanels()) {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(p->window_), accessory);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(p->window_), accessory);
    }
}

void GtkPanel::presentKey() {
    auto& panels = livePanels();
    for (auto it = panels.rbegin(); it != panels.rend(); ++it)
        if (!(*it)->closed_ && gtk_widget_get_visible((*it)->window_)) {
            gtk_window_present(GTK_WINDOW((*it)->window_));
            return;
        }
}

GtkPanel* GtkPanel::fromGdkWindow(GdkWindow* window) {
    if (!window) return nullptr;
    GdkWindow* top = gdk_window_get_toplevel(window);
    for (GtkPanel* p : livePanels())
        if (!p->closed_ && gtk_widget_get_window(p->window_) == top) return p;
    return nullptr;
}

std::unique_ptr<Window> GtkPanelFactory::makeWindow(const WindowSpec& spec) {
    return std::make_unique<GtkPanel>(spec, app_.activationPolicy() == ActivationPolicy::Accessory);
}

}  // namespace wenmar::platform::linux_
