/*
 * Reports scrolls and clicks to registered handlers from two sources. Events of this application
 * pass through State::handle(), which offers them to the local handlers and then to GTK. Scrolls
 * elsewhere arrive as raw button presses on a separate X connection, where readRaw() turns them
 * into events for the global handlers. Each source is opened on the first registration that needs
 * it and released in the destructor. Handlers sit in a shared State that tokens hold weakly, so a
 * token may outlive the monitors.
 */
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
    // A std::list, because each token keeps an iterator that must survive insertions and removals
    // of other handlers.
    std::list<std::function<bool(const InputEvent&)>> local;
    std::list<std::function<void(const InputEvent&)>> global;
    bool handlerSet = false;
    Display* raw = nullptr;
    int xiOpcode = 0;
    guint rawWatch = 0;
    gint64 lastRawScroll = 0;

    void handle(GdkEvent* event);
    void openRaw();
    void closeRaw();
    void readRaw();
};

namespace {
// A pause this long between wheel events ends a gesture.
constexpr gint64 kGesturePauseMicros = 500000;

template <typename List>
class ListToken final : public MonitorToken {
public:
    ListToken(std::weak_ptr<GdkEventMonitors::State> s, List* list, typename List::iterator it)
        : state_(std::move(s)), list_(list), it_(it) {}
    ~ListToken() override {
        // list_ points into the State, so it may be touched only while the lock holds the State
        // alive.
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
        // The source device is the physical one; the event's ordinary device is usually the merged
        // pointer, which cannot tell a touchpad from a mouse.
        GdkDevice* source = gdk_event_get_source_device(event);
        bool touchpad = source && gdk_device_get_source(source) == GDK_SOURCE_TOUCHPAD;
        // The preference is asked only for touchpad events, and an unknown preference counts as
        // natural scrolling on.
        InputEvent in = scrollEvent(s.direction, s.delta_x, s.delta_y, touchpad, s.state,
                                    touchpad && natural && natural().value_or(true));
        in.window = GtkPanel::fromGdkWindow(s.window);
        e = in;
    } else if (event->type == GDK_BUTTON_PRESS && event->button.button == 1) {
        InputEvent in;
        in.kind = InputEvent::Kind::LeftMouseDown;
        in.window = GtkPanel::fromGdkWindow(event->button.window);
        e = in;
    }
    if (e) {
        // Handlers are asked in order of registration; the first false stops both the later
        // handlers and GTK.
        for (auto& h : local)
            if (!h(*e)) return;  // swallowed
    }
    // This hook replaces GTK's own handler, so events of other types must be forwarded here too or
    // widgets would stop working.
    gtk_main_do_event(event);
}

// Leaves began at false; gesture starts are worked out only for raw events, in readRaw().
InputEvent GdkEventMonitors::scrollEvent(GdkScrollDirection direction, double dx, double dy, bool touchpad,
                                         unsigned state, bool natural) {
    InputEvent in;
    in.kind = InputEvent::Kind::Scroll;
    in.precise = touchpad;
    // GDK's signs are the opposite of ours: here up and left are positive, as wheel
    // lines are on the platform the gestures were made for.
    switch (direction) {
        case GDK_SCROLL_UP: in.deltaY = 1; break;
        case GDK_SCROLL_DOWN: in.deltaY = -1; break;
        case GDK_SCROLL_LEFT: in.deltaX = 1; break;
        case GDK_SCROLL_RIGHT: in.deltaX = -1; break;
        case GDK_SCROLL_SMOOTH:
            // A touchpad's unit is about ten points of travel.
            in.deltaX = -dx * (touchpad ? 10 : 1);
            // A touchpad dy of 0.5 becomes -5, while a wheel dy of 1 becomes -1, the same as
            // GDK_SCROLL_DOWN.
            in.deltaY = -dy * (touchpad ? 10 : 1);
            break;
    }
    // The desktop applies natural scrolling to the touchpad before GDK sees it.
    in.inverted = touchpad && natural;
    // GTK 3 reports no momentum phase: the glide after the fingers lift is the toolkit's.
    in.momentum = false;
    in.option = (state & GDK_MOD1_MASK) != 0;
    return in;
}

void GdkEventMonitors::State::openRaw() {
    // After a failed attempt raw is null again, so the next global registration retries.
    if (raw) return;
    const char* name = nullptr;
    GdkDisplay* d = gdk_display_get_default();
    // Uses the same X server as GDK. When GDK is not on X11 the name stays null and Xlib falls
    // back to the DISPLAY variable.
    if (d && GDK_IS_X11_DISPLAY(d)) name = gdk_display_get_name(d);
    raw = XOpenDisplay(name);
    if (!raw) return;
    int event, error;
    int major = 2, minor = 0;
    // The client must announce its XInput version before selecting events; raw events need at
    // least 2.0.
    if (!XQueryExtension(raw, "XInputExtension", &xiOpcode, &event, &error) ||
        XIQueryVersion(raw, &major, &minor) != Success) {
        closeRaw();
        return;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    // Raw presses are selected on the root window and arrive whichever window the pointer is over.
    XISetMask(mask, XI_RawButtonPress);
    XIEventMask em{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(raw, DefaultRootWindow(raw), &em, 1);
    // No reply is awaited, so without the flush the selection could sit in Xlib's buffer while the
    // loop waits for input.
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
    // The watch goes before the connection, so the main loop never polls a closed descriptor.
    if (rawWatch) g_source_remove(rawWatch);
    rawWatch = 0;
    if (raw) XCloseDisplay(raw);
    raw = nullptr;
}

void GdkEventMonitors::State::readRaw() {
    // Drains the queue: Xlib may read several events at once, and those already buffered would not
    // make the descriptor readable again.
    while (raw && XPending(raw)) {
        XEvent ev;
        XNextEvent(raw, &ev);
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != xiOpcode) continue;
        // Each successful fetch is paired with the XFreeEventData at the end of the loop.
        if (!XGetEventData(raw, &ev.xcookie)) continue;
        if (ev.xcookie.evtype == XI_RawButtonPress) {
            auto* r = static_cast<XIRawEvent*>(ev.xcookie.data);
            InputEvent in;
            in.kind = InputEvent::Kind::Scroll;
            // X reports wheel steps as buttons 4 to 7. Other buttons leave both deltas at 0 and
            // are not passed on.
            switch (r->detail) {
                case 4: in.deltaY = 1; break;
                case 5: in.deltaY = -1; break;
                case 6: in.deltaX = 1; break;
                case 7: in.deltaX = -1; break;
                default: break;
            }
            // Raw events carry no gesture phase: the first scroll after a pause begins one.
            gint64 t = g_get_monotonic_time();
            // With scrolls at 0, 200 and 900 ms, the second continues the gesture and the third,
            // 700 ms later, begins a new one. Scrolls over our own windows also move the time on.
            in.began = t - lastRawScroll > kGesturePauseMicros;
            if (in.deltaX != 0 || in.deltaY != 0) lastRawScroll = t;
            // Scrolls over our own windows that take the mouse are the local monitor's.
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            // GDK returns null when the window under the pointer belongs to another application.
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
    // The installed hook holds a raw pointer to the State, so plain GTK dispatch is restored
    // before the State goes.
    if (state_->handlerSet)
        gdk_event_handler_set([](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
    state_->closeRaw();
}

std::unique_ptr<MonitorToken> GdkEventMonitors::addGlobalScrollMonitor(std::function<void(const InputEvent&)> handler) {
    state_->openRaw();
    // The handler is registered even if the X connection could not be opened; it then receives
    // nothing, and its token still works.
    auto it = state_->global.insert(state_->global.end(), std::move(handler));
    return std::make_unique<ListToken<decltype(state_->global)>>(state_, &state_->global, it);
}

std::unique_ptr<MonitorToken> GdkEventMonitors::addLocalMonitor(std::function<bool(const InputEvent&)> handler) {
    // Installed once and kept after the last local token is dropped; handle() then simply forwards
    // events.
    if (!state_->handlerSet) {
        gdk_event_handler_set(dispatch, state_.get(), nullptr);
        state_->handlerSet = true;
    }
    auto it = state_->local.insert(state_->local.end(), std::move(handler));
    return std::make_unique<ListToken<decltype(state_->local)>>(state_, &state_->local, it);
}

}  // namespace wenmar::platform::linux_
