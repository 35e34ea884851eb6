#include "platform/desktop/linux/GdkEventMonitors.h"

#include "platform/desktop/linux/GtkPanel.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cmath>

namespace wenmar::platform::linux_ {

struct GdkEventMonitors::State {
    std::function<std::optional<bool>()> natural;
    std::list<std::function<bool(const InputEvent&)>> local;
    std::list<std::function<void(const InputEvent&)>> global;
    bool handlerSet = false;
    Display* raw = nullptr;
    int xiOpcode = 0;
    guint rawWatch = 0;

    void handle(GdkEvent* event);
    void openRaw();
    void closeRaw();
    void readRaw();
};

namespace {
template <typename List>
class ListToken final : public MonitorToken {
public:
    ListToken(std::weak_ptr<GdkEventMonitors::State> s, List* list, typename List::iterator it)
        : state_(std::move(s)), list_(list), it_(it) {}
    ~ListToken() override {
        if (auto s = state_.lock()) list_->erase(it_);
    }

private:
    std::weak_ptr<GdkEventMonitors::State> state_;
    List* list_;
    typename List::iterator it_;
};

void dispatch(GdkEvent* event, gpointer data) { static_cast<GdkEventMonitors::State*>(data)->handle(event); }
}  // namespace

void GdkEventMonitors::State::handle(GdkEvent* event) {
    std::optional<InputEvent> e;
    if (event->type == GDK_SCROLL) {
        const GdkEventScroll& s = event->scroll;
        InputEvent in;
        in.kind = InputEvent::Kind::Scroll;
        GdkDevice* source = gdk_event_get_source_device(event);
        in.precise = source && gdk_device_get_source(source) == GDK_SOURCE_TOUCHPAD;
        switch (s.direction) {
            case GDK_SCROLL_UP: in.deltaY = 1; break;
            case GDK_SCROLL_DOWN: in.deltaY = -1; break;
            case GDK_SCROLL_LEFT: in.deltaX = 1; break;
            case GDK_SCROLL_RIGHT: in.deltaX = -1; break;
            case GDK_SCROLL_SMOOTH:
                // Content moves against the fingers' motion in our sign convention.
                in.deltaX = -s.delta_x * (in.precise ? 10 : 1);
                in.deltaY = -s.delta_y * (in.precise ? 10 : 1);
                break;
        }
        in.inverted = in.precise && natural && natural().value_or(false);
        in.option = (s.state & GDK_MOD1_MASK) != 0;
        in.window = GtkPanel::fromGdkWindow(s.window);
        e = in;
    } else if (event->type == GDK_BUTTON_PRESS && event->button.button == 1) {
        InputEvent in;
        in.kind = InputEvent::Kind::LeftMouseDown;
        in.window = GtkPanel::fromGdkWindow(event->button.window);
        e = in;
    }
    if (e) {
        for (auto& h : local)
            if (!h(*e)) return;  // swallowed
    }
    gtk_main_do_event(event);
}

void GdkEventMonitors::State::openRaw() {
    if (raw) return;
    const char* name = nullptr;
    GdkDisplay* d = gdk_display_get_default();
    if (d && GDK_IS_X11_DISPLAY(d)) name = gdk_display_get_name(d);
    raw = XOpenDisplay(name);
    if (!raw) return;
    int event, error;
    int major = 2, minor = 0;
    if (!XQueryExtension(raw, "XInputExtension", &xiOpcode, &event, &error) ||
        XIQueryVersion(raw, &major, &minor) != Success) {
        closeRaw();
        return;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawButtonPress);
    XIEventMask em{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(raw, DefaultRootWindow(raw), &em, 1);
    XFlush(raw);
    rawWatch = g_unix_fd_add(
        ConnectionNumber(raw), G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
            static_cast<State*>(data)->readRaw();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void GdkEventMonitors::State::closeRaw() {
    if (rawWatch) g_source_remove(rawWatch);
    rawWatch = 0;
    if (raw) XCloseDisplay(raw);
    raw = nullptr;
}

void GdkEventMonitors::State::readRaw() {
    while (raw && XPending(raw)) {
        XEvent ev;
        XNextEvent(raw, &ev);
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != xiOpcode) continue;
        if (!XGetEventData(raw, &ev.xcookie)) continue;
        if (ev.xcookie.evtype == XI_RawButtonPress) {
            auto* r = static_cast<XIRawEvent*>(ev.xcookie.data);
            InputEvent in;
            in.kind = InputEvent::Kind::Scroll;
            switch (r->detail) {
                case 4: in.deltaY = 1; break;
                case 5: in.deltaY = -1; break;
                case 6: in.deltaX = 1; break;
                case 7: in.deltaX = -1; break;
                default: break;
            }
            // Scrolls over our own windows that take the mouse are the local monitor's.
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            GdkWindow* under = seat ? gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr)
                                    : nullptr;
            bool ours = under && GtkPanel::fromGdkWindow(under) != nullptr;
            if ((in.deltaX != 0 || in.deltaY != 0) && !ours)
                for (auto& h : global) h(in);
        }
        XFreeEventData(raw, &ev.xcookie);
    }
}

GdkEventMonitors::GdkEventMonitors(std::function<std::optional<bool>()> naturalScrolling)
    : state_(std::make_shared<State>()) {
    state_->natural = std::move(naturalScrolling);
}

GdkEventMonitors::~GdkEventMonitors() {
    if (state_->handlerSet)
        gdk_event_handler_set([](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
    state_->closeRaw();
}

std::unique_ptr<MonitorToken> GdkEventMonitors::addGlobalScrollMonitor(std::function<void(const InputEvent&)> handler) {
    state_->openRaw();
    auto it = state_->global.insert(state_->global.end(), std::move(handler));
    return std::make_unique<ListToken<decltype(state_->global)>>(state_, &state_->global, it);
}

std::unique_ptr<MonitorToken> GdkEventMonitors::addLocalMonitor(std::function<bool(const InputEvent&)> handler) {
    if (!state_->handlerSet) {
        gdk_event_handler_set(dispatch, state_.get(), nullptr);
        state_->handlerSet = true;
    }
    auto it = state_->local.insert(state_->local.end(), std::move(handler));
    return std::make_unique<ListToken<decltype(state_->local)>>(state_, &state_->local, it);
}

}  // namespace wenmar::platform::linux_
