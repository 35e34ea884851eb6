/*
 * Moves the float window sideways at an eased speed, with all walking state held in the delegate.
 * vel() must be repeated to keep her going, since tick() drops the target once the last call is
 * over 0.4 s old.
 */
#include "shell/Walker.h"

#include "base/Loop.h"
#include "platform/desktop/Window.h"
#include "shell/AppDelegate.h"
#include "shell/FloatGeometry.h"

#include <cmath>

namespace wenmar::shell {

void Walker::vel(double v) {
    d_.walkTarget = v;
    if (v == 0) d_.walkSpeed = 0;
    d_.walkStamp = p_.loop->now();
    if (!d_.walkTimer && v != 0) {
        // Start from the window's real position, not from where an earlier walk ended.
        d_.walkX = d_.panel->frame().x;
        auto alive = d_.lifetime();
        d_.walkTimer = p_.loop->every(1.0 / 60, [this, alive] {
            if (alive.lock()) d_.walkTick();
        });
    }
}

void Walker::stop() {
    if (d_.walkTimer) d_.walkTimer->invalidate();
    d_.walkTimer.reset();
}

void Walker::tick() {
    if (!d_.panel) return;
    if (p_.loop->now() - d_.walkStamp > 0.4) d_.walkTarget = 0;
    // With a target of 120 the speed goes 0, 21.6, 39.3 and so on.
    d_.walkSpeed += (d_.walkTarget - d_.walkSpeed) * 0.18;
    if (d_.walkTarget == 0 && std::fabs(d_.walkSpeed) < 2) {
        d_.walkSpeed = 0;
        stop();
        return;
    }
    auto span = horizontalSpan(*p_.screens);
    if (!span) return;  // no screen attached: she stays where she is
    auto f = d_.panel->frame();
    // Smaller differences are ignored, so walkX keeps its fractions between ticks.
    if (std::fabs(f.x - d_.walkX) > 2) d_.walkX = f.x;  // something else moved the window
    double x = keepCentreNearScreens(d_.walkX + d_.walkSpeed / 60, f.width, *span);
    if (!std::isfinite(x)) return;
    d_.walkX = x;
    d_.panel->setFrame({x, f.y, f.width, f.height});
    ++d_.nMove;
}

}  // namespace wenmar::shell
