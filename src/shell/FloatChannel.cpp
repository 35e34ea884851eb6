/*
 * Carries out the page's requests to measure, move and resize the float window. Each command reads
 * its numbers from the message, works them out against the screen and the current frame, then sets
 * a new frame or calls a page function with the result. Missing or non-finite values end a command
 * without effect. The caller must make sure the panel exists.
 */
#include "shell/FloatChannel.h"

#include "base/NumberText.h"
#include "platform/desktop/Screens.h"
#include "platform/web/WebView.h"
#include "shell/AppDelegate.h"
#include "shell/FloatGeometry.h"
#include "shell/Walker.h"

#include <algorithm>
#include <cmath>

namespace wenmar::shell {
namespace {
using platform::Rect;
}

// True means the command name was known, even if its values were unusable.
bool FloatChannel::handle(const std::string& cmd, const base::Json& body) {
    if (cmd == "edgeDist") edgeDist(body);
    else if (cmd == "where") where();
    else if (cmd == "edge") edge(body);
    else if (cmd == "width") width(body);
    else if (cmd == "move") move(body);
    else if (cmd == "vel") {
        // A speed that is not finite would never let the walk come to rest.
        if (auto v = base::number(body, "v"); v && std::isfinite(*v)) walker_.vel(*v);
    } else
        return false;
    return true;
}

void FloatChannel::reply(const std::string& fn, double value) {
    if (!d_.web) return;
    d_.web->evaluate("window." + fn + "&&window." + fn + "(" + base::numberText(value) + ")");
}

// Gives the window's new left x, not a distance. With a right edge at 1440 and px 300 it is 1140.
// Any side other than "left" counts as right.
std::optional<double> FloatChannel::edgeTarget(const base::Json& body) const {
    auto side = base::text(body, "side");
    auto px = base::number(body, "px");
    if (!side || !px) return std::nullopt;
    auto screen = screenOf(*p_.screens, d_.panel->frame());
    if (!screen) return std::nullopt;
    double edgeX = *side == "left" ? screen->frame.minX() : screen->frame.maxX();
    return edgeX - *px;
}

void FloatChannel::edgeDist(const base::Json& body) {
    auto target = edgeTarget(body);
    if (!target) return;
    double distance = *target - d_.panel->frame().x;
    if (std::isfinite(distance)) reply("__edgeDist", distance);
}

void FloatChannel::where() {
    Rect f = d_.panel->frame();
    auto screen = screenOf(*p_.screens, f);
    Rect s = screen ? screen->frame : Rect{0, 0, 1440, 900};
    // 0.5 means her window is centred on the screen; the lower bound of 1 avoids dividing by zero.
    double fraction = (f.midX() - s.minX()) / std::max(s.width, 1.0);
    if (std::isfinite(fraction)) reply("__floatWhere", fraction);
}

void FloatChannel::edge(const base::Json& body) {
    auto target = edgeTarget(body);
    if (!target || !std::isfinite(*target)) return;
    Rect f = d_.panel->frame();
    double distance = *target - f.x;
    // A gap of 3 or less is closed directly, 20 passes 0.2 to setFrame, and 100 passes 0.9.
    if (std::fabs(distance) > 3)
        d_.panel->setFrame({*target, f.y, f.width, f.height}, std::fabs(distance) > 40 ? 0.9 : 0.2);
    else
        d_.panel->setFrame({*target, f.y, f.width, f.height});
}

void FloatChannel::width(const base::Json& body) {
    auto w = base::number(body, "w");
    if (!w || std::isnan(*w)) return;
    Rect f = d_.panel->frame();
    auto screen = screenOf(*p_.screens, f);
    double sw = screen ? screen->frame.width : 4000;
    // At least 200 wide, but never wider than the screen. Changes under 2 are skipped, and the
    // centre is kept: x 100 and width 400 widened to 600 gives x 0.
    double wanted = roundHalfAway(*w <= 200 ? std::min(sw, 200.0) : std::min(sw, *w));
    if (!std::isfinite(wanted) || std::fabs(wanted - f.width) < 2) return;
    double x = roundHalfAway(f.midX() - wanted / 2);
    d_.panel->setFrame({x, f.y, wanted, f.height});
}

void FloatChannel::move(const base::Json& body) {
    auto dx = base::number(body, "dx");
    if (!dx) return;
    auto span = horizontalSpan(*p_.screens);
    if (!span) return;  // no screen attached: she stays where she is
    Rect f = d_.panel->frame();
    // The step is limited by the span of the screens, so repeated moves cannot carry her off
    // without end.
    double x = keepCentreNearScreens(f.x + *dx, f.width, *span);
    if (!std::isfinite(x)) return;
    d_.panel->setFrame({x, f.y, f.width, f.height});
    ++d_.nMove;
}

}  // namespace wenmar::shell
