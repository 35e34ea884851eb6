// The float scene's window commands and walking, on a 1920 x 1080 screen.
#include "ShellTestSupport.h"

#include <cmath>
#include <limits>

using namespace wenmar;
using base::Json;
using platform::Rect;
using shelltest::Shell;

namespace {

// Infinity can be built into a Json value in memory, so the cases can hand the commands numbers
// that are not finite.
const double kInf = std::numeric_limits<double>::infinity();

// Launches the float scene, places the window and then drops the scripts sent so far, so a test
// finds only the scripts its own messages cause. The default frame has its centre at 949 + 261 =
// 1210.
struct FloatShell : Shell {
    explicit FloatShell(Rect frame = {949, 0, 522, 900}) : Shell("float") {
        win()->setFrame(frame);
        web->scripts.clear();
    }
    Rect frame() const { return win()->frame(); }
};

TEST(FloatChannel, WindowCommands) {
    struct Case {
        const char* what;
        Rect start;
        Json body;
        Rect end;
        double animation;  // of the last frame change
    };
    // Commands expected to do nothing are compared with this same frame.
    const Rect w{949, 0, 522, 900};
    // A width change keeps the centre: 200 wide gives x = 1210 - 100 = 1110, and 1920 wide gives
    // 1210 - 960 = 250. The edge command places x + px on the chosen edge, so px -110 on the left
    // gives x = 110, and px 300 on the right gives 1920 - 300 = 1620. A move keeps the centre
    // between -140 and 2060, which for a width of 522 means x from -401 to 1799.
    const Case cases[] = {
        {"width 150 gives 200", w, {{"cmd", "width"}, {"w", 150}}, {1110, 0, 200, 900}, 0},
        {"width 201.5 rounds to 202", w, {{"cmd", "width"}, {"w", 201.5}}, {1109, 0, 202, 900}, 0},
        {"width 10000 gives the screen width", w, {{"cmd", "width"}, {"w", 10000}}, {250, 0, 1920, 900}, 0},
        {"width within 2 points does nothing", w, {{"cmd", "width"}, {"w", 523.4}}, w, 0},
        {"width true reads as 1", w, {{"cmd", "width"}, {"w", true}}, {1110, 0, 200, 900}, 0},
        {"width of infinity is the screen width", w, {{"cmd", "width"}, {"w", kInf}}, {250, 0, 1920, 900}, 0},
        {"width NaN does nothing", w, {{"cmd", "width"}, {"w", std::nan("")}}, w, 0},
        {"edge 3 points away jumps", {100, 0, 522, 900}, {{"cmd", "edge"}, {"side", "left"}, {"px", -103}},
         {103, 0, 522, 900}, 0},
        {"edge 10 points away animates 0.2 s", {100, 0, 522, 900}, {{"cmd", "edge"}, {"side", "left"}, {"px", -110}},
         {110, 0, 522, 900}, 0.2},
        {"edge 41 points away animates 0.9 s", {100, 0, 522, 900}, {{"cmd", "edge"}, {"side", "left"}, {"px", -141}},
         {141, 0, 522, 900}, 0.9},
        {"side LEFT means the right edge", {100, 0, 522, 900}, {{"cmd", "edge"}, {"side", "LEFT"}, {"px", 300}},
         {1620, 0, 522, 900}, 0.9},
        {"empty side means the right edge", {100, 0, 522, 900}, {{"cmd", "edge"}, {"side", ""}, {"px", 300}},
         {1620, 0, 522, 900}, 0.9},
        {"edge without px does nothing", w, {{"cmd", "edge"}, {"side", "left"}}, w, 0},
        {"edge to infinity does nothing", w, {{"cmd", "edge"}, {"side", "left"}, {"px", kInf}}, w, 0},
        {"move shifts", w, {{"cmd", "move"}, {"dx", -49.5}}, {899.5, 0, 522, 900}, 0},
        {"move far left stops 140 points beyond", w, {{"cmd", "move"}, {"dx", -1e6}}, {-401, 0, 522, 900}, 0},
        {"move far right stops 140 points beyond", w, {{"cmd", "move"}, {"dx", 1e6}}, {1799, 0, 522, 900}, 0},
        {"move by infinity stops at the limit", w, {{"cmd", "move"}, {"dx", kInf}}, {1799, 0, 522, 900}, 0},
        {"move by a text does nothing", w, {{"cmd", "move"}, {"dx", "5"}}, w, 0},
    };
    // Each case gets its own shell, so neither a frame nor an animation carries over from the case
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FloatShell s(c.start);
        // Placing the window in the constructor is a frame change too. With the value reset to 0,
        // a duration found afterwards belongs to the command, and a command that does nothing
        // leaves 0.
        s.win()->lastAnimation = 0;
        s.postFloat(c.body);
        EXPECT_EQ(s.frame(), c.end);
        EXPECT_EQ(s.win()->lastAnimation, c.animation);
        // These commands act on the window alone; an answer to the page would show up here as a
        // script.
        EXPECT_TRUE(s.web->scripts.empty());
    }
}

TEST(FloatChannel, MoveCountsEvenWhenTheLimitCutsItShort) {
    FloatShell s;
    s.postFloat({{"cmd", "move"}, {"dx", -1e6}});
    // The first move already put the window at the limit of -401, so this one changes no
    // coordinate and still has to be counted.
    s.postFloat({{"cmd", "move"}, {"dx", -1e6}});
    EXPECT_EQ(s.d->nMove, 2);
    // Without a screen there is no limit to hold the window to, so the move is dropped before both
    // the shift and the count.
    s.fp.screens.list.clear();
    s.postFloat({{"cmd", "move"}, {"dx", 10}});
    EXPECT_EQ(s.d->nMove, 2) << "no screen attached: she stays";
    EXPECT_EQ(s.frame().x, -401);
}

TEST(FloatChannel, Replies) {
    struct Case {
        const char* what;
        Rect start;
        Json body;
        const char* reply;  // nullptr: none
    };
    // The distance is the edge minus (x + px): on the left 0 - (100 - 88) = -12, on the right 1920
    // - (100 + 261) = 1559. The where command answers with the window's centre as a share of the
    // screen width, so (699 + 261) / 1920 = 0.5.
    const Case cases[] = {
        {"edgeDist to the left edge", {100, 0, 522, 900}, {{"cmd", "edgeDist"}, {"side", "left"}, {"px", -88}},
         "window.__edgeDist&&window.__edgeDist(-12.0)"},
        {"edgeDist to the right edge", {100, 0, 522, 900}, {{"cmd", "edgeDist"}, {"side", "right"}, {"px", 261}},
         "window.__edgeDist&&window.__edgeDist(1559.0)"},
        {"edgeDist to infinity answers nothing", {100, 0, 522, 900},
         {{"cmd", "edgeDist"}, {"side", "left"}, {"px", kInf}}, nullptr},
        {"edgeDist without side", {100, 0, 522, 900}, {{"cmd", "edgeDist"}, {"px", 1}}, nullptr},
        {"where centred", {699, 0, 522, 900}, {{"cmd", "where"}}, "window.__floatWhere&&window.__floatWhere(0.5)"},
        {"where at the left edge", {-261, 0, 522, 900}, {{"cmd", "where"}},
         "window.__floatWhere&&window.__floatWhere(0.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FloatShell s(c.start);
        s.postFloat(c.body);
        // No answer means no script at all, not a call with an empty or zero argument.
        if (c.reply)
            EXPECT_EQ(s.web->scripts, std::vector<std::string>{c.reply});
        else
            EXPECT_TRUE(s.web->scripts.empty());
    }
}

TEST(FloatChannel, WithoutScreensOrOutsideTheFloatScene) {
    FloatShell s({100, 0, 522, 900});
    // The list is emptied after launch, so the window already exists when the screens go away.
    s.fp.screens.list.clear();
    // With no edge to measure from, edgeDist stays silent. The script check further down would
    // fail on a reply, because it expects the answer to where and nothing else.
    s.postFloat({{"cmd", "edgeDist"}, {"side", "left"}, {"px", 0}});
    s.postFloat({{"cmd", "edge"}, {"side", "left"}, {"px", 0}});
    EXPECT_EQ(s.frame().x, 100);
    s.postFloat({{"cmd", "where"}});  // 1440 x 900 at the origin stands in
    s.postFloat({{"cmd", "width"}, {"w", 5000}});  // 4000 stands in for the screen width
    // The centre is 100 + 261 = 361, and 361 / 1440 = 0.250694. The whole number is sent, without
    // rounding.
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{"window.__floatWhere&&window.__floatWhere(0.25069444444444444)"});
    // The width of 5000 is cut to 4000 around the same centre: 361 - 2000 = -1639.
    EXPECT_EQ(s.frame(), (Rect{-1639, 0, 4000, 900}));

    // In an ordinary scene the window belongs to the user, so the commands that move, measure or
    // walk it have no effect and start no timer.
    Shell room("room");
    Rect before = room.win()->frame();
    for (const Json& body : {Json{{"cmd", "width"}, {"w", 300}}, Json{{"cmd", "move"}, {"dx", 30}},
                             Json{{"cmd", "where"}}, Json{{"cmd", "vel"}, {"v", 100}}})
        room.postFloat(body);
    EXPECT_EQ(room.win()->frame(), before);
    EXPECT_TRUE(room.web->scripts.empty());
    EXPECT_FALSE(room.d->walkTimer);
}

// Runs walk ticks until the timer ends; returns how many ticks that took.
int ticksToRest(FloatShell& s, int limit = 1000) {
    int n = 0;
    // The limit keeps a walk that never rests from hanging the test. A result equal to the limit
    // means the timer was still running.
    while (s.d->walkTimer && n < limit) {
        s.fp.loop.advance(1.0 / 60);
        ++n;
    }
    return n;
}

// A vel message sets a target and the timer closes 18 % of the gap to it on each tick. The page
// has to repeat the message to keep her walking; after 0.4 s without one the target becomes 0 and
// the same easing brings her to rest.
TEST(Walk, SpeedEasesInThenWindsDownAfterSilence) {
    FloatShell s({500, 0, 522, 900});
    s.postFloat({{"cmd", "vel"}, {"v", 300}});
    ASSERT_TRUE(s.d->walkTimer);
    // The walk takes its starting point from the window's present x.
    EXPECT_EQ(s.d->walkX, 500);

    s.fp.loop.advance(1.0 / 60);
    EXPECT_DOUBLE_EQ(s.d->walkSpeed, 54);  // 18 % of the gap
    // The new speed is already used for this tick's step: 54 points a second for 1/60 s is 0.9
    // points.
    EXPECT_DOUBLE_EQ(s.frame().x, 500 + 54.0 / 60);
    s.fp.loop.advance(1.0 / 60);
    // The remaining gap is 246, so the speed becomes 54 + 44.28 = 98.28.
    EXPECT_DOUBLE_EQ(s.d->walkSpeed, 54 + (300 - 54) * 0.18);

    // Silence: the target stays until 0.4 s have passed, then drops to 0.
    while (s.d->walkTarget != 0) s.fp.loop.advance(1.0 / 60);
    EXPECT_GT(s.fp.loop.now(), 0.4);
    // Silence is noticed only on a tick, so the drop may come a little late. The tick at 25/60,
    // about 0.417 s, lies inside this bound of 0.425 s.
    EXPECT_LT(s.fp.loop.now(), 0.4 + 1.5 / 60);
    int ticks = ticksToRest(s);
    // With target 0 each tick keeps 82 % of the speed. From nearly 300 that leaves about 2.5 after
    // 24 ticks and about 1.2 after 28, so the range leaves room for the cut-off that ends the
    // walk.
    EXPECT_GE(ticks, 24);
    EXPECT_LE(ticks, 28);
    // Easing alone would only come near 0; the end of the walk has to set it exactly.
    EXPECT_EQ(s.d->walkSpeed, 0);
    // The clock times 60 is the number of ticks since the start, and lround removes the error of
    // adding up 1/60. Every tick but the last counts as one move.
    EXPECT_EQ(s.d->nMove, long(std::lround(s.fp.loop.now() * 60)) - 1) << "the last tick does not move";
    double restX = s.frame().x;
    // A full second would show any step made after the timer has ended.
    s.fp.loop.advance(1);
    EXPECT_EQ(s.frame().x, restX);
}

TEST(Walk, ZeroStopsAtOnceAndASecondVelOnlyRetargets) {
    FloatShell s;
    s.postFloat({{"cmd", "vel"}, {"v", 120}});
    s.fp.loop.advance(0.1);
    // The handle is kept for comparison. A second timer beside the first would move her twice per
    // tick.
    auto timer = s.d->walkTimer;
    s.postFloat({{"cmd", "vel"}, {"v", -200}});
    EXPECT_EQ(s.d->walkTimer, timer) << "no second timer";
    EXPECT_EQ(s.d->walkTarget, -200);
    // Zero skips the easing and clears the speed at once, while the timer object remains until it
    // next fires.
    s.postFloat({{"cmd", "vel"}, {"v", 0}});
    EXPECT_EQ(s.d->walkSpeed, 0);
    double x = s.frame().x;
    s.fp.loop.advance(1.0 / 60);
    EXPECT_FALSE(s.d->walkTimer) << "the timer ends on its next tick";
    EXPECT_EQ(s.frame().x, x);
}

TEST(Walk, NonFiniteSpeedIsIgnored) {
    FloatShell s;
    // Infinity before any walk must not start the timer.
    s.postFloat({{"cmd", "vel"}, {"v", kInf}});
    EXPECT_FALSE(s.d->walkTimer);
    s.postFloat({{"cmd", "vel"}, {"v", 100}});
    // During a walk it must not replace the target either: an infinite target would make the speed
    // and then the window's x infinite.
    s.postFloat({{"cmd", "vel"}, {"v", -kInf}});
    EXPECT_EQ(s.d->walkTarget, 100);
    EXPECT_LT(ticksToRest(s), 1000) << "comes to rest";
    EXPECT_FALSE(s.d->walkTimer);
}

TEST(Walk, ContinuesFromAWindowMovedByTheChannel) {
    FloatShell s({500, 0, 522, 900});
    s.postFloat({{"cmd", "vel"}, {"v", 60}});
    s.fp.loop.advance(10.0 / 60);
    // The channel moves the window behind the walk's back, so walkX is now about 300 points away
    // from the real frame.
    s.postFloat({{"cmd", "move"}, {"dx", 300}});
    double moved = s.frame().x;
    s.postFloat({{"cmd", "vel"}, {"v", 60}});
    s.fp.loop.advance(1.0 / 60);
    // The speed is read after the tick, and it is the one that tick used for its step.
    EXPECT_NEAR(s.frame().x, moved + s.d->walkSpeed / 60, 1e-9) << "walks on from the new place";
    EXPECT_GT(s.frame().x, moved);

    // Small drifts (rounding by the window system) do not reset the tracked x.
    s.win()->setFrame({s.frame().x + 1.5, 0, 522, 900});
    double tracked = s.d->walkX;
    s.fp.loop.advance(1.0 / 60);
    EXPECT_NEAR(s.d->walkX, tracked + s.d->walkSpeed / 60, 1e-9);
}

TEST(Walk, StaysWithinTheScreensAndStopsWithTheScene) {
    FloatShell s({1700, 0, 522, 900});
    for (int i = 0; i < 120; ++i) {
        // Repeating the message before each tick keeps the 0.4 s of silence from ever passing, so
        // only the screen limit can hold her.
        s.postFloat({{"cmd", "vel"}, {"v", 3000}});
        s.fp.loop.advance(1.0 / 60);
    }
    // The centre may go 140 points beyond the right edge: 1920 + 140 - 261 = 1799, the same limit
    // as for the move command.
    EXPECT_EQ(s.frame().x, 1920 - 261 + 140);

    s.d->setScene("room");
    // The scene changes when its script completes, and that is also where the walk ends.
    s.web->completeAll();
    EXPECT_FALSE(s.d->walkTimer);
    EXPECT_EQ(s.d->walkSpeed, 0);
}

}  // namespace
