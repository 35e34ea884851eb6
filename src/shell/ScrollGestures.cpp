/*
 * Turns scroll events into page script calls that walk, zoom or shift her. local() consumes events
 * on the float panel and passes them to scrolled(), which picks one action by the stronger axis.
 * global() only continues a walk that has already begun: each step renews d_.lastWalk, and that
 * time stamp keeps its window open.
 */
#include "shell/ScrollGestures.h"

#include "base/Loop.h"
#include "base/NumberText.h"
#include "platform/web/WebView.h"
#include "shell/AppDelegate.h"

#include <algorithm>
#include <cmath>

namespace wenmar::shell {
namespace {
// Non-precise deltas are scaled by ten so both kinds share the thresholds below.
double scale(const platform::InputEvent& e) { return e.precise ? 1 : 10; }

// The global monitor's walk window: this long after the last walk step.
constexpr double kWalkWindow = 1.5;
}  // namespace

double ScrollGestures::horizontal(const platform::InputEvent& e) {
    return scale(e) * (e.inverted ? e.deltaX : -e.deltaX);
}

double ScrollGestures::vertical(const platform::InputEvent& e) {
    return scale(e) * (e.inverted ? -e.deltaY : e.deltaY);
}

void ScrollGestures::walk(double h) {
    d_.lastWalk = p_.loop->now();
    if (d_.web) d_.web->evaluate(std::string("window.__floatWalk&&window.__floatWalk(") + (h > 0 ? "1" : "-1") + ")");
}

void ScrollGestures::scrolled(const platform::InputEvent& e) {
    ++d_.nScroll;
    d_.lastScroll = p_.loop->now();
    double h = horizontal(e), v = vertical(e);
    // A tie between the axes counts as vertical.
    if (std::fabs(v) < std::fabs(h)) {
        if (std::fabs(h) > 1) walk(h);
        return;
    }
    if (v == 0 || !std::isfinite(v)) return;
    if (!e.momentum && e.option) {
        if (d_.web) d_.web->evaluate("window.__floatShift&&window.__floatShift(" + base::numberText(v * 1.5) + ")");
        return;
    }
    if (e.momentum) return;  // the glide after the fingers lift neither zooms nor shifts
    ++d_.nZoom;
    // The clamp bounds one event's zoom: v = 60 gives about 0.876 and v = -60 about 1.141.
    double factor = std::exp(-0.0022 * std::clamp(v, -60.0, 60.0));
    if (d_.web) d_.web->evaluate("window.__floatZoom&&window.__floatZoom(" + base::numberText(factor) + ")");
}

bool ScrollGestures::local(const platform::InputEvent& e) {
    if (d_.mode != "float" || !d_.panel || e.window != d_.panel.get()) return true;
    // Mouse presses must still reach the window, so they are not swallowed.
    if (e.kind == platform::InputEvent::Kind::LeftMouseDown) return true;
    scrolled(e);
    return false;
}

void ScrollGestures::global(const platform::InputEvent& e) {
    if (d_.mode != "float" || e.kind != platform::InputEvent::Kind::Scroll) return;
    // Written as a negated "less than" so that a NaN time difference is refused too.
    if (!(p_.loop->now() - d_.lastWalk < kWalkWindow)) return;
    if (e.began) {
        d_.lastWalk = kDistantPast;  // a new gesture elsewhere ends the walk window
        return;
    }
    double h = horizontal(e);
    if (std::fabs(h) > 1 && std::fabs(scale(e) * e.deltaY) < std::fabs(h)) {
        ++d_.nScroll;
        walk(h);
    }
}

}  // namespace wenmar::shell
