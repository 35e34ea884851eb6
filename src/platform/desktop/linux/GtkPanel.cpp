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

GtkAccelGroup*& accelGroup() {
    static GtkAccelGroup* group = nullptr;
    return group;
}

// What the window manager adds around a decorated window (the same for all of them),
// learnt from the first one it frames.
struct Decorations {
    int width = 0, height = 0;
};
Decorations& decorations() {
    static Decorations d;
    return d;
}

// How long a frame asked for may take to be reported back before it counts as lost.
constexpr gint64 kPendingMicros = 1000000;
// How long after mapping the window manager is taken to be placing the window.
constexpr guint kSettleMillis = 500;

bool near(const Rect& a, const Rect& b) {
    return std::fabs(a.x - b.x) < 1 && std::fabs(a.y - b.y) < 1 && std::fabs(a.width - b.width) < 1 &&
           std::fabs(a.height - b.height) < 1;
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
    gtk_window_set_icon_name(GTK_WINDOW(window_), "wenmar");  // the launcher entry's icon
    // Resizable in both forms: GTK pins a non-resizable window to its first size, and
    // the float panel must take every frame the shell gives it. Undecorated, it shows
    // no handles to resize it by.
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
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
    desktop_ = clampToX11(ScreenSpace::toDesktop(spec.frame));
    int dw = borderless_ ? 0 : decorations().width, dh = borderless_ ? 0 : decorations().height;
    gtk_window_set_default_size(GTK_WINDOW(window_), std::max(1, int(std::lround(desktop_.width)) - dw),
                                std::max(1, int(std::lround(desktop_.height)) - dh));
    gtk_window_move(GTK_WINDOW(window_), int(std::lround(desktop_.x)), int(std::lround(desktop_.y)));
    asked_ = desktop_;
    pending_.emplace_back(desktop_, g_get_monotonic_time());

    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(onMap), this);
    if (accelGroup()) gtk_window_add_accel_group(GTK_WINDOW(window_), accelGroup());
    livePanels().push_back(this);
}

GtkPanel::~GtkPanel() {
    stopAnimation();
    stopSettling();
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

Rect GtkPanel::clampToX11(const Rect& d) {
    auto position = [](double v) { return std::clamp(std::round(v), -32768.0, 32767.0); };
    auto size = [](double v) { return std::clamp(std::round(v), 1.0, 32767.0); };
    return {position(d.x), position(d.y), size(d.width), size(d.height)};
}

void GtkPanel::request(const Rect& d) {
    int dw = borderless_ ? 0 : decorations().width, dh = borderless_ ? 0 : decorations().height;
    gtk_window_move(GTK_WINDOW(window_), int(d.x), int(d.y));
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, int(d.width) - dw), std::max(1, int(d.height) - dh));
    asked_ = d;
    pending_.emplace_back(d, g_get_monotonic_time());
    if (pending_.size() > 256) pending_.pop_front();
}

void GtkPanel::applyDesktopFrame(const Rect& wanted, bool tell) {
    Rect d = clampToX11(wanted);
    Rect before = desktop_;
    desktop_ = d;
    shellAsked_ = true;
    request(d);
    if (!tell || !delegate_) return;
    if (d.x != before.x || d.y != before.y) delegate_->windowDidMove();
    if (d.width != before.width || d.height != before.height) delegate_->windowDidResize();
}

void GtkPanel::setFrame(const Rect& frame, double animationSeconds) {
    if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
        !std::isfinite(frame.height))
        return;
    stopAnimation();
    Rect target = ScreenSpace::toDesktop(frame);
    if (!(animationSeconds > 0)) {
        applyDesktopFrame(target, true);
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
    self->applyDesktopFrame({mix(a.x, b.x), mix(a.y, b.y), mix(a.width, b.width), mix(a.height, b.height)}, true);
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

void GtkPanel::stopSettling() {
    if (settle_) g_source_remove(settle_);
    settle_ = 0;
}

gboolean GtkPanel::onMap(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    // The window manager's frame takes our input shape only when it sees it change
    // after it has framed the window: give it again now.
    self->applyInputShape();
    self->settled_ = false;
    self->settleLooks_ = 0;
    self->stopSettling();
    self->settle_ = g_timeout_add(kSettleMillis, settle, self);
    return FALSE;
}

gboolean GtkPanel::settle(gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    // Placed somewhere else than asked (the window manager's choice, nobody's move):
    // take where it is, unless the shell has asked for a frame since. A slow server
    // may still be on its way to what was asked: look again a few times first.
    GdkWindow* w = gtk_widget_get_window(self->window_);
    if (!self->pending_.empty() && !self->shellAsked_ && w) {
        GdkRectangle o;
        gdk_window_get_frame_extents(w, &o);
        Rect outer{double(o.x), double(o.y), double(o.width), double(o.height)};
        if (!near(outer, self->pending_.back().first) && ++self->settleLooks_ < 4) return G_SOURCE_CONTINUE;
        if (o.width > 1 && o.height > 1) {
            self->desktop_ = outer;
            self->pending_.clear();
        }
    }
    self->settle_ = 0;
    self->settleLooks_ = 0;
    self->settled_ = true;
    self->applyInputShape();
    return G_SOURCE_REMOVE;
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
    stopSettling();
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

Rect GtkPanel::outerFrame(GtkWidget* w, const GdkEventConfigure* event) const {
    Rect client{double(event->x), double(event->y), double(event->width), double(event->height)};
    GdkWindow* gw = gtk_widget_get_window(w);
    if (borderless_ || !gw) return client;
    GdkRectangle outer;
    gdk_window_get_frame_extents(gw, &outer);
    int dw = outer.width - event->width, dh = outer.height - event->height;
    if (dw < 0 || dh < 0 || dw > 200 || dh > 200) return client;  // not framed yet
    return {double(outer.x), double(outer.y), double(outer.width), double(outer.height)};
}

gboolean GtkPanel::onConfigure(GtkWidget* w, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    if (!gtk_widget_get_mapped(w)) return FALSE;  // GTK's own sizing before the window is shown
    Rect now = self->outerFrame(w, event);
    if (!self->borderless_) {
        // The first framed window teaches the decorations' size; while it is still being
        // placed, ask again for the frame the shell wanted, decorations counted.
        Decorations& deco = decorations();
        int dw = int(now.width) - event->width, dh = int(now.height) - event->height;
        if ((dw != deco.width || dh != deco.height) && (dw > 0 || dh > 0)) {
            deco = {dw, dh};
            if (!self->settled_) {
                self->pending_.clear();
                self->request(self->asked_);
                return FALSE;
            }
        }
    }

    // Frames the shell asked for come back in order, some merged by GTK; one that
    // comes back confirms it and every older one.
    gint64 t = g_get_monotonic_time();
    auto& pending = self->pending_;
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (near(it->first, now)) {
            pending.erase(pending.begin(), it + 1);
            if (pending.empty()) self->desktop_ = now;
            return FALSE;
        }
    while (!pending.empty() && t - pending.front().second > kPendingMicros) pending.pop_front();
    // While something asked for is on its way, other states are older ones (GTK moves
    // and resizes in separate steps; the window manager frames, then places).
    if (!pending.empty()) return FALSE;

    // Nothing of ours on its way: the user moved or resized the window, or, just after
    // mapping, the window manager placed it (which is nobody's move).
    pending.clear();
    Rect before = self->desktop_;
    self->desktop_ = now;
    if (!self->settled_ || !self->delegate_) return FALSE;
    if (now.x != before.x || now.y != before.y) self->delegate_->windowDidMove();
    if (now.width != before.width || now.height != before.height) self->delegate_->windowDidResize();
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

void GtkPanel::setAccelGroup(GtkAccelGroup* group) {
    GtkAccelGroup* old = accelGroup();
    accelGroup() = group;
    for (GtkPanel* p : livePanels()) {
        if (p->closed_) continue;
        if (old) gtk_window_remove_accel_group(GTK_WINDOW(p->window_), old);
        if (group) gtk_window_add_accel_group(GTK_WINDOW(p->window_), group);
    }
}

GtkWindow* GtkPanel::newestVisible() {
    auto& panels = livePanels();
    for (auto it = panels.rbegin(); it != panels.rend(); ++it)
        if (!(*it)->closed_ && gtk_widget_get_visible((*it)->window_)) return GTK_WINDOW((*it)->window_);
    return nullptr;
}

void GtkPanel::iconifyAll(bool iconify) {
    for (GtkPanel* p : livePanels()) {
        if (p->closed_) continue;
        if (iconify) gtk_window_iconify(GTK_WINDOW(p->window_));
        else gtk_window_deiconify(GTK_WINDOW(p->window_));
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
