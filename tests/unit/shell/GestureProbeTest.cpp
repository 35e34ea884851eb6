// Scroll gestures over the float window and the click-through probe.
#include "ShellTestSupport.h"

using namespace wenmar;
using platform::InputEvent;
using platform::Rect;
using platform::ScriptResult;
using shelltest::Shell;

namespace {

// The guard before && makes the script do nothing on a page that has not defined the function.
const std::string kWalkRight = "window.__floatWalk&&window.__floatWalk(1)";
const std::string kWalkLeft = "window.__floatWalk&&window.__floatWalk(-1)";
// Takes the factor as text, so the digits sent to the page are compared exactly.
std::string zoom(const char* f) { return std::string("window.__floatZoom&&window.__floatZoom(") + f + ")"; }

InputEvent scroll(double dx, double dy, bool precise, bool inverted = false) {
    InputEvent e;
    e.deltaX = dx;
    e.deltaY = dy;
    e.precise = precise;
    e.inverted = inverted;
    return e;
}

// The window spans x 100 to 600 and y 0 to 900, the frame from which the probe coordinates below
// are worked out. Scripts sent during launch are dropped, so a test sees what its own events
// cause.
struct FloatShell : Shell {
    FloatShell() : Shell("float") {
        win()->setFrame({100, 0, 500, 900});
        web->scripts.clear();
    }
    // Returns what the monitor returns: false means the event was swallowed, true that it is
    // passed on. An event without a window gets the float window; working on a copy leaves the
    // caller's event as it was.
    bool local(InputEvent e) {
        if (!e.window) e.window = win();
        return fp.monitors.local.front()(e);
    }
    void global(const InputEvent& e) { fp.monitors.global.front()(e); }
};

TEST(Scroll, DirectionsAndWhatTheyDo) {
    struct Case {
        const char* what;
        InputEvent e;
        std::vector<std::string> scripts;
        long zooms;
    };
    auto with = [](InputEvent e, bool option, bool momentum) {
        e.option = option;
        e.momentum = momentum;
        return e;
    };
    // The factors fit exp(-0.0022 * d). A trackpad dY of 2 with natural scrolling off gives
    // exp(-0.0044), about 0.9956, and natural on turns the sign. For dY 100 the result is
    // exp(-0.132), so d is held at 60; ten wheel notches reach the same limit on the other side.
    // The Option shift has no such limit: 100 becomes 150. When dX and dY are equal in size, as in
    // the diagonal, vertical wins.
    const Case cases[] = {
        {"a wheel notch sideways walks", scroll(1, 0, false), {kWalkLeft}, 0},
        {"the other way", scroll(-1, 0, false), {kWalkRight}, 0},
        {"a trackpad sideways 0.8 does not", scroll(0.8, 0, true), {}, 0},
        {"a diagonal zooms", scroll(-2, 2, true), {zoom("0.99560966581827")}, 1},
        {"natural on: dX +3 walks right", scroll(3, 0, true, true), {kWalkRight}, 0},
        {"natural off: dX +3 walks left", scroll(3, 0, true, false), {kWalkLeft}, 0},
        {"natural on: dY +2 comes nearer", scroll(0, 2, true, true), {zoom("1.004409694212964")}, 1},
        {"natural off: dY +2 goes farther", scroll(0, 2, true, false), {zoom("0.99560966581827")}, 1},
        {"zoom factor floor", scroll(0, 100, true), {zoom("0.8763409950793732")}, 1},
        {"zoom factor ceiling", scroll(0, -10, false), {zoom("1.141108319267235")}, 1},
        {"Option shifts without limit", with(scroll(0, 100, true), true, false),
         {"window.__floatShift&&window.__floatShift(150.0)"}, 0},
        {"a vertical glide neither zooms nor shifts", with(scroll(0, 30, true), true, true), {}, 0},
        {"a sideways glide keeps walking", with(scroll(-5, 0, true), false, true), {kWalkRight}, 0},
        {"no motion", scroll(0, 0, true), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FloatShell s;
        s.fp.loop.advance(5);
        EXPECT_FALSE(s.local(c.e)) << "swallowed";
        EXPECT_EQ(s.web->scripts, c.scripts);
        // Even a scroll without motion, or one too small to walk, is swallowed and counted.
        EXPECT_EQ(s.d->nScroll, 1);
        EXPECT_EQ(s.d->nZoom, c.zooms);
        EXPECT_EQ(s.d->lastScroll, 5);
        EXPECT_EQ(s.d->lastWalk, c.scripts.size() && c.scripts[0].find("Walk") != std::string::npos ? 5 : shell::kDistantPast);
    }
}

TEST(Scroll, LocalMonitorTakesOnlyScrollsOverTheFloatWindow) {
    FloatShell s;
    InputEvent down;
    down.kind = InputEvent::Kind::LeftMouseDown;
    EXPECT_TRUE(s.local(down));
    fakes::FakeWindow other(platform::WindowSpec{});
    auto e = scroll(1, 0, false);
    e.window = &other;
    EXPECT_TRUE(s.local(e));
    EXPECT_EQ(s.d->nScroll, 0);

    Shell room("room");
    e.window = room.win();
    EXPECT_TRUE(room.fp.monitors.local.front()(e));
    EXPECT_EQ(room.d->nScroll, 0);
    EXPECT_TRUE(room.web->scripts.empty());
}

// The clock starts at 0. The local walk opens the window until 1.5, the global walk at 1.4 extends
// it to 2.9, so the one at 2.8 still counts and extends it to 4.3. At 4.3 it has closed: a full
// 1.5 s is already too late.
TEST(Scroll, GlobalMonitorKeepsAWalkGoingForOneAndAHalfSeconds) {
    FloatShell s;
    s.global(scroll(-1, 0, false));
    EXPECT_TRUE(s.web->scripts.empty()) << "no walk began over her";

    s.local(scroll(-1, 0, false));
    s.web->scripts.clear();
    s.fp.loop.advance(1.4);
    s.global(scroll(-1, 0, false));  // walks, and opens the window again
    s.fp.loop.advance(1.4);
    s.global(scroll(0, 1, false));   // up and down: nothing here
    s.global(scroll(-1, 0, false));
    EXPECT_EQ(s.web->scripts, (std::vector<std::string>{kWalkRight, kWalkRight}));
    // One local scroll and two global walks: the first global scroll and the vertical one are not
    // counted.
    EXPECT_EQ(s.d->nScroll, 3);
    EXPECT_EQ(s.d->nZoom, 0);
    EXPECT_EQ(s.d->lastScroll, 0) << "global scrolls leave lastScroll alone";

    s.fp.loop.advance(1.5);
    s.global(scroll(-1, 0, false));
    EXPECT_EQ(s.web->scripts.size(), 2u) << "the window has closed";

    s.local(scroll(-1, 0, false));
    auto began = scroll(-1, 0, false);
    began.began = true;
    // The began event does not walk either, so the scripts stay at the 3 reached with the local
    // scroll.
    s.global(began);
    EXPECT_EQ(s.d->lastWalk, shell::kDistantPast) << "a new gesture elsewhere closes the window";
    s.global(scroll(-1, 0, false));
    EXPECT_EQ(s.web->scripts.size(), 3u);
}

struct ProbeShell : FloatShell {
    void pointer(double x, double y, bool button = false) { fp.pointer.now = {x, y, button}; }
    void probe() {
        web->scripts.clear();
        fp.loop.advance(0.05);
    }
    bool ignores() const { return win()->ignoresMouseEvents(); }
    // Answers the oldest question. It is taken off the queue before the callback runs, so the
    // callback may send another script without upsetting the queue.
    void answer(const ScriptResult& r) {
        auto c = std::move(web->pending.front().second);
        web->pending.pop_front();
        c(r);
    }
};

TEST(Probe, AsksThePageOnlyWithThePointerInside) {
    ProbeShell s;
    ASSERT_TRUE(s.ignores());
    s.pointer(50, 50);
    s.probe();
    EXPECT_TRUE(s.web->scripts.empty());
    EXPECT_EQ(s.d->nProbe, 0);

    s.pointer(110.5, 880);  // 10.5 from the left, 20 from the top
    s.probe();
    EXPECT_EQ(s.web->scripts, std::vector<std::string>{"window.__floatPt?window.__floatPt(10.5,20.0):0"});
    EXPECT_EQ(s.d->nProbe, 1);
}

TEST(Probe, PageAnswers) {
    struct Case {
        const char* what;
        ScriptResult result;
        bool hit;
    };
    // The table fits a number cut to a whole one and compared with 0: -2.5 becomes -2 and is a
    // hit, while 0.9 becomes 0 and is a miss. Text is a miss even when it reads "1", and so is a
    // script error.
    const Case cases[] = {
        {"1", {base::Json(1), ""}, true},
        {"-2.5", {base::Json(-2.5), ""}, true},
        {"true", {base::Json(true), ""}, true},
        {"0", {base::Json(0), ""}, false},
        {"0.9", {base::Json(0.9), ""}, false},
        {"false", {base::Json(false), ""}, false},
        {"undefined", {base::Json(nullptr), ""}, false},
        {"text", {base::Json("1"), ""}, false},
        {"script error", {std::nullopt, "TypeError"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeShell s;
        s.win()->setIgnoresMouseEvents(!c.hit);
        s.pointer(300, 300);
        s.probe();
        s.answer(c.result);
        EXPECT_EQ(s.ignores(), !c.hit);
        EXPECT_EQ(s.d->nHit, c.hit ? 1 : 0);
    }
}

TEST(Probe, ButtonsScrollsToggleAndScene) {
    ProbeShell s;
    s.pointer(300, 300);
    s.probe();
    s.answer({base::Json(1), ""});
    ASSERT_FALSE(s.ignores());

    // A held button freezes the state, also for an answer that arrives meanwhile.
    s.pointer(5000, 5000, true);
    s.probe();
    EXPECT_FALSE(s.ignores());
    s.pointer(300, 300, false);
    s.probe();
    // The question goes out with the button up and is answered with it down; the 0 would otherwise
    // make the window ignore the mouse.
    s.pointer(300, 300, true);
    s.answer({base::Json(0), ""});
    EXPECT_FALSE(s.ignores());
    s.pointer(5000, 5000, false);
    s.probe();
    EXPECT_TRUE(s.ignores()) << "released: the next probe decides";

    // Within 0.25 s of a scroll over her the window keeps the mouse, even over nothing.
    s.local(scroll(0, 1, false));
    s.probe();
    EXPECT_FALSE(s.ignores());
    s.fp.loop.advance(0.25);
    s.probe();
    EXPECT_TRUE(s.ignores());

    s.d->togglePass();
    s.probe();
    EXPECT_FALSE(s.ignores()) << "click-through off";
    s.d->togglePass();
    s.probe();
    EXPECT_TRUE(s.ignores());

    s.win()->orderOut();
    // The pointer is still far outside, so a probe of a visible window would turn this back to
    // true.
    s.win()->setIgnoresMouseEvents(false);
    s.probe();
    EXPECT_FALSE(s.ignores()) << "a hidden window is left alone";
}

struct PacedProbe : ProbeShell {
    PacedProbe() { pointer(300, 300); }
    // Ticks until the next question goes out (at most limit).
    int ticksToQuestion(int limit = 200) {
        size_t before = web->pending.size();
        int ticks = 0;
        while (web->pending.size() == before && ticks < limit) {
            probe();
            ++ticks;
        }
        // A result equal to limit can mean that no question went out, so a test that relies on it
        // also checks pending.
        return ticks;
    }
};

TEST(Probe, AnAnswerThatTookLongMakesTheNextQuestionWaitAsLong) {
    PacedProbe s;
    s.probe();
    ASSERT_EQ(s.web->pending.size(), 1u);
    EXPECT_EQ(s.d->nProbe, 1);
    // An answer (or a script error) that took 4 ticks: the next question waits 4 more
    // (5 at most: the tick is the fastest rate).
    for (const ScriptResult& r : {ScriptResult{std::nullopt, "TypeError"}, ScriptResult{base::Json(1), ""},
                                  ScriptResult{base::Json(0), ""}}) {
        for (int i = 0; i < 4; ++i) s.probe();
        EXPECT_EQ(s.web->pending.size(), 1u) << "no second question while one is unanswered";
        s.answer(r);
        int ticks = s.ticksToQuestion(20);
        EXPECT_GE(ticks, 4);
        EXPECT_LE(ticks, 5);
        ASSERT_EQ(s.web->pending.size(), 1u);
    }
    EXPECT_TRUE(s.ignores());
    // A quick answer keeps the 0.05 s tick.
    s.answer({base::Json(1), ""});
    EXPECT_FALSE(s.ignores());
    EXPECT_LE(s.ticksToQuestion(20), 2);

    // The delegate gone: late answers are dropped.
    auto late = std::move(s.web->pending.front().second);
    s.web->pending.clear();
    s.d.reset();
    late({base::Json(1), ""});
}

TEST(Probe, UnansweredQuestionsAreGivenUpOneAtATime) {
    PacedProbe s;
    s.probe();
    // No answer for 0.5 s: given up, a new question goes out.
    int ticks = s.ticksToQuestion();
    EXPECT_GE(ticks, 10);
    EXPECT_LE(ticks, 11);
    ASSERT_EQ(s.web->pending.size(), 2u);
    // A page slower than that gets no third until the given-up one answers...
    EXPECT_GE(s.ticksToQuestion(40), 40);
    EXPECT_EQ(s.web->pending.size(), 2u);
    // ...and that answer still applies when it comes, and paces the next question.
    s.answer({base::Json(1), ""});  // the given-up one, after about 2.5 s
    EXPECT_FALSE(s.ignores());
    s.answer({base::Json(0), ""});  // the newer one
    EXPECT_TRUE(s.ignores());
    // The older question took about 50 ticks and the newer about 40; a wait of at least 45 means
    // the slower one set the pace.
    EXPECT_GE(s.ticksToQuestion(), 45) << "the next question waits as long as the slow answer took";

    // A question that never answers counts as lost after 5 s.
    s.probe();
    ticks = s.ticksToQuestion();  // given up after 0.5 s
    ASSERT_EQ(s.web->pending.size(), 2u);
    ticks = s.ticksToQuestion();
    // The first question is lost 100 ticks after it was sent. About 10 had passed when the second
    // went out, so about 90 remain.
    EXPECT_GE(ticks, 88);
    EXPECT_LE(ticks, 92);
    EXPECT_EQ(s.web->pending.size(), 3u);
}

TEST(Probe, AnswersAfterClickThroughWentOffDoNothing) {
    ProbeShell s;
    s.pointer(300, 300);
    s.probe();
    s.d->togglePass();
    // No tick runs between the toggle and the answer, so the window still ignores the mouse as at
    // launch; had the hit been applied, it would not.
    s.answer({base::Json(1), ""});
    EXPECT_TRUE(s.ignores());
}

TEST(Probe, LeavingTheFloatSceneGivesTheMouseBack) {
    ProbeShell s;
    s.d->setScene("room");
    s.web->completeAll();
    // The ordinary window is told to ignore the mouse by hand, so the next tick has something to
    // undo.
    s.win()->setIgnoresMouseEvents(true);
    s.probe();
    EXPECT_FALSE(s.ignores());
}

}  // namespace
