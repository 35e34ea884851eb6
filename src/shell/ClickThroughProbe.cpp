/*
 * Decides whether the float panel takes the mouse or lets it through, by asking the page what lies
 * under the pointer. A timer calls probe(), which settles the simple cases itself and otherwise
 * sends a script; answered() applies the reply. Questions are numbered, so a late reply can be
 * told from the current one.
 */
#include "shell/ClickThroughProbe.h"

#include "base/Loop.h"
#include "base/NumberText.h"
#include "platform/desktop/Pointer.h"
#include "platform/desktop/Window.h"
#include "platform/web/WebView.h"
#include "shell/AppDelegate.h"

#include <algorithm>
#include <cmath>

namespace wenmar::shell {

bool ClickThroughProbe::isHit(const platform::ScriptResult& result) {
    if (!result.value) return false;
    const auto& v = *result.value;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        // The fraction is dropped first: 1.7 counts as a hit, 0.6 does not.
        double n = v.get<double>();
        return std::isfinite(n) ? std::trunc(n) != 0 : false;
    }
    return false;
}

void ClickThroughProbe::setIgnores(bool ignores) {
    if (d_.panel && d_.panel->ignoresMouseEvents() != ignores) d_.panel->setIgnoresMouseEvents(ignores);
}

bool ClickThroughProbe::buttonHeld() const { return p_.pointer && p_.pointer->state().anyButton; }

void ClickThroughProbe::probe() {
    if (!d_.panel || !d_.web || !d_.panel->isVisible()) return;
    if (d_.mode != "float" || !d_.passThrough) {
        setIgnores(false);
        return;
    }
    if (!p_.pointer) return;
    auto pointer = p_.pointer->state();
    if (pointer.anyButton) return;  // a click or drag that began on her keeps its window
    // For a quarter second after a scroll the panel keeps the mouse.
    if (p_.loop->now() - d_.lastScroll < 0.25) {
        setIgnores(false);
        return;
    }
    auto f = d_.panel->frame();
    bool inside = pointer.x >= f.minX() && pointer.x < f.maxX() && pointer.y >= f.minY() && pointer.y < f.maxY();
    if (!inside) {
        setIgnores(true);
        return;
    }
    double now = p_.loop->now();
    if (givenUp_ && now - givenUpAt_ >= kLost) givenUp_ = 0;
    if (waiting_) {
        // One unanswered question may be abandoned at a time; while it is outstanding, no further
        // one is given up.
        if (now - askedAt_ < kGiveUp || givenUp_) return;
        givenUp_ = asked_;
        givenUpAt_ = askedAt_;
        waiting_ = false;
    } else if (now < nextAt_) {
        return;
    }
    ++d_.nProbe;
    // The page counts y downwards from the top: with minX 100 and maxY 900, pointer (150, 700)
    // becomes (50, 200).
    std::string script = "window.__floatPt?window.__floatPt(" + base::numberText(pointer.x - f.minX()) + "," +
                         base::numberText(f.maxY() - pointer.y) + "):0";
    long id = ++asked_;
    waiting_ = true;
    askedAt_ = now;
    auto alive = d_.lifetime();
    d_.web->evaluate(script, [this, alive, id](const platform::ScriptResult& result) {
        if (alive.lock()) answered(id, result);
    });
}

void ClickThroughProbe::answered(long id, const platform::ScriptResult& result) {
    double now = p_.loop->now();
    if (id == asked_ && waiting_) {
        waiting_ = false;
        // Rests as long as the reply took: asked at 10.00, answered at 10.03, next at 10.06 or
        // later.
        nextAt_ = std::max(nextAt_, now + (now - askedAt_));
    } else if (id == givenUp_) {
        givenUp_ = 0;
        nextAt_ = std::max(nextAt_, now + (now - givenUpAt_));
    }
    if (!d_.panel || !d_.passThrough || buttonHeld()) return;
    if (isHit(result)) {
        ++d_.nHit;
        setIgnores(false);
    } else {
        setIgnores(true);
    }
}

}  // namespace wenmar::shell
