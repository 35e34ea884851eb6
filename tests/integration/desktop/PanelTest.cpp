// GtkPanel on a real X server with a window manager (the test session's openbox):
// frames the shell gives are the frames the window gets, and only the shell's and
// the user's moves are reported.
#include <gtest/gtest.h>

#include "platform/desktop/linux/GtkPanel.h"
#include "platform/desktop/linux/ScreenSpace.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace wenmar::platform;
using linux_::GtkPanel;

namespace {

// Dispatches main loop events for the whole given time, however little happens. The tests use it
// where something must not occur, since only waiting gives a late X event the chance to arrive.
// The inner call does not block, and the short sleep keeps the loop from spinning.
void pump(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Unlike pump(), this returns as soon as the condition holds. Pending events are dispatched before
// each look, so the condition sees what they changed.
bool waitFor(const std::function<bool()>& pred, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the deadline, so a condition that came true during the last sleep
    // still counts.
    return pred();
}

// Where the X server has the window: its outer frame (decorations included), in our
// coordinates.
Rect xFrame(const GtkPanel& p) {
    GdkWindow* w = gtk_widget_get_window(p.widget());
    Display* d = GDK_WINDOW_XDISPLAY(w);
    ::Window xid = GDK_WINDOW_XID(w);
    XWindowAttributes a;
    // The size is asked of the X server itself, not taken from the panel, so that a test compares
    // two independent answers.
    XGetWindowAttributes(d, xid, &a);
    int x = 0, y = 0;
    ::Window child;
    // The attributes give a position relative to the parent, which is the window manager's frame
    // once it has reparented the window. Translating the window's own 0, 0 to the root gives a
    // position on the desktop in either case.
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    GdkRectangle outer;
    gdk_window_get_frame_extents(w, &outer);
    // An outer frame cannot be narrower than the window inside it. Such an answer is dropped for
    // the plain window rectangle.
    if (outer.width < a.width) outer = {x, y, a.width, a.height};
    return linux_::ScreenSpace::fromDesktop({double(outer.x), double(outer.y), double(outer.width),
                                             double(outer.height)});
}

// Whether the window manager has put its frame around the window yet.
bool framed(const GtkPanel& p) {
    GdkWindow* w = gtk_widget_get_window(p.widget());
    GdkRectangle outer;
    gdk_window_get_frame_extents(w, &outer);
    // Only a decorated window becomes taller than its content this way, so waiting for this on a
    // borderless panel would run into the time-out.
    return outer.height > gdk_window_get_height(w);
}

struct Recorder final : WindowDelegate {
    bool windowShouldClose() override { return true; }
    void windowDidMove() override { ++moves; }
    void windowDidResize() override { ++resizes; }
    int moves = 0, resizes = 0;
};

class Panel : public ::testing::Test {
protected:
    // gtk_init_check reports a missing display as false where gtk_init would end the process, so
    // the suite fails with a message.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test session's X"; }
};

WindowSpec floatSpec(Rect frame) {
    WindowSpec s;
    s.frame = frame;
    s.borderless = true;
    s.nonActivating = true;
    s.opaque = false;
    s.hasShadow = false;
    s.level = WindowLevel::Floating;
    s.allSpaces = true;
    s.ignoresMouseEvents = true;
    return s;
}

TEST_F(Panel, FloatPanelTakesEveryFrameTheShellGives) {
    GtkPanel p(floatSpec({949, 0, 522, 900}), true);
    p.orderFrontRegardless();
    ASSERT_TRUE(waitFor([&] { return xFrame(p) == Rect{949, 0, 522, 900}; })) << "the first frame";
    Recorder r;
    // Set only after the first frame has arrived, so the counts below start with the frames of the
    // loop.
    p.setDelegate(&r);

    // Each frame differs from the one before in both origin and size (x 949, 1110, 250, -401;
    // width 522, 200, 1500, 522), so three frames must give exactly three moves and three resizes.
    // The last one starts left of the desktop's origin.
    const Rect frames[] = {{1110, 0, 200, 900}, {250, 0, 1500, 900}, {-401, 100, 522, 700}};
    for (const Rect& f : frames) {
        p.setFrame(f, 0);
        // No event has been dispatched since setFrame, so the panel must answer from what it was
        // told, not from what X has confirmed.
        EXPECT_EQ(p.frame(), f) << "at once";
        EXPECT_TRUE(waitFor([&] { return xFrame(p) == f; }))
            << "X has " << rectText(xFrame(p)) << " for " << rectText(f);
        // By now the server's answers have been dispatched, and they must not have replaced the
        // frame with an older one.
        EXPECT_EQ(p.frame(), f);
    }
    EXPECT_EQ(r.moves, 3);
    EXPECT_EQ(r.resizes, 3);

    // The animated slide ends on its frame.
    p.setFrame({300, 100, 522, 700}, 0.2);
    EXPECT_TRUE(waitFor([&] { return xFrame(p) == Rect{300, 100, 522, 700}; }));
    EXPECT_EQ(p.frame(), (Rect{300, 100, 522, 700}));
}

TEST_F(Panel, AWalkNeverReadsBackAnOlderPosition) {
    GtkPanel p(floatSpec({500, 0, 400, 800}), true);
    p.orderFrontRegardless();
    ASSERT_TRUE(waitFor([&] { return xFrame(p).x == 500; }));
    // Lets the events of mapping the window run out, so that those seen during the walk come from
    // the walk.
    pump(0.7);
    // Ninety steps of 5 lead from 505 to 950, about one per frame at 60 Hz. The server's answer to
    // one step may arrive after the next step was set, and frame() must not fall back to it.
    for (int i = 1; i <= 90; ++i) {
        double x = 500 + 5 * i;
        p.setFrame({x, 0, 400, 800}, 0);
        pump(1.0 / 60);
        ASSERT_EQ(p.frame().x, x) << "tick " << i;
    }
    EXPECT_TRUE(waitFor([&] { return xFrame(p).x == 950; }));
    // X already has the last position here; the extra time is for answers still on their way.
    pump(0.3);
    EXPECT_EQ(p.frame().x, 950);
}

TEST_F(Panel, CoordinatesAreClampedToWhatX11Carries) {
    // Positions are held to the signed 16-bit range, and a width of 0 becomes 1 because X has no
    // empty windows.
    EXPECT_EQ(GtkPanel::clampToX11({-1e9, 1e9, 0, 1e9}), (Rect{-32768, 32767, 1, 32767}));
    // Fractions go to the nearest whole number: -20.6 becomes -21 and 300.5 becomes 301.
    EXPECT_EQ(GtkPanel::clampToX11({10.4, -20.6, 300.5, 2}), (Rect{10, -21, 301, 2}));
    GtkPanel p(floatSpec({100, 0, 400, 800}), true);
    p.orderFrontRegardless();
    ASSERT_TRUE(waitFor([&] { return xFrame(p).x == 100; }));
    p.setFrame({std::nan(""), 0, 400, 800}, 0);
    EXPECT_EQ(p.frame().x, 100) << "a frame that is not finite does nothing";
}

TEST_F(Panel, OrdinaryWindowRemembersOnlyMovesOfTheShellOrTheUser) {
    const Rect first{200, 100, 800, 600};
    Recorder r;
    WindowSpec ordinary;
    ordinary.frame = first;
    ordinary.minSize = std::make_pair(320.0, 480.0);
    ordinary.title = "Wenmar · test";
    auto p = std::make_unique<GtkPanel>(ordinary, false);
    p->setDelegate(&r);
    p->makeKeyAndOrderFront();
    // Both conditions are needed: before it is decorated, the bare window could already match the
    // frame by itself.
    EXPECT_TRUE(waitFor([&] { return framed(*p) && xFrame(*p) == first; })) << "X has " << rectText(xFrame(*p));
    pump(1.0);
    EXPECT_EQ(r.moves + r.resizes, 0) << "mapping and placing is nobody's move";
    EXPECT_EQ(p->frame(), first) << "the frame is the outer frame, decorations counted; X has " << rectText(xFrame(*p));

    const Rect second{300, 150, 700, 560};
    p->setFrame(second, 0);
    // Checked before any event is dispatched, so the report has to come from setFrame itself.
    // Origin and size both change, hence one of each.
    EXPECT_EQ(r.moves, 1);
    EXPECT_EQ(r.resizes, 1);
    EXPECT_TRUE(waitFor([&] { return xFrame(*p) == second; })) << "X has " << rectText(xFrame(*p));
    pump(0.3);
    EXPECT_EQ(r.moves, 1) << "the window coming back to the shell's frame is no new move";

    // Someone else moves it (as the user would, through the window manager).
    GdkWindow* gw = gtk_widget_get_window(p->widget());
    // A separate process moves the window, so the panel can learn of it only through X events. A
    // missing xdotool gives a non-zero status and fails the test here.
    std::string cmd = "xdotool windowmove " + std::to_string(GDK_WINDOW_XID(gw)) + " 40 60";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(waitFor([&] { return r.moves == 2; }));
    // The frame is compared with what X has rather than with 40, 60, so the test does not depend
    // on how the decorations shift the position.
    Rect moved = p->frame();
    EXPECT_EQ(moved, xFrame(*p));

    // The stored frame gives back the same window.
    p.reset();
    WindowSpec spec;
    spec.frame = moved;
    spec.title = "Wenmar · again";
    GtkPanel again(spec, false);
    again.makeKeyAndOrderFront();
    // If the panel stored the inner rectangle but applied it as the outer one, the window would
    // shift or shrink with each restart; this comparison would show it.
    EXPECT_TRUE(waitFor([&] { return framed(again) && xFrame(again) == moved; }))
        << "X has " << rectText(xFrame(again)) << " for " << rectText(moved);
}

}  // namespace
