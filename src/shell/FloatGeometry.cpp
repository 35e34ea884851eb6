/*
 * Answers where a window lies among the attached screens and how far it may move sideways. The
 * functions keep no state and take the screen list from the caller, so each call sees the screens
 * as they are then.
 */
#include "shell/FloatGeometry.h"

#include <algorithm>
#include <cmath>

namespace wenmar::shell {

double roundHalfAway(double v) { return std::round(v); }

std::optional<platform::Screen> screenOf(const platform::Screens& screens, const platform::Rect& w) {
    std::optional<platform::Screen> best;
    double bestArea = 0;
    for (const auto& s : screens.screens()) {
        double dx = std::min(w.maxX(), s.frame.maxX()) - std::max(w.minX(), s.frame.minX());
        double dy = std::min(w.maxY(), s.frame.maxY()) - std::max(w.minY(), s.frame.minY());
        // Merely touching edges do not count, and equal overlaps keep the earlier screen. With no
        // overlap at all, the main screen is the answer.
        if (dx > 0 && dy > 0 && dx * dy > bestArea) {
            bestArea = dx * dy;
            best = s;
        }
    }
    return best ? best : screens.mainScreen();
}

std::optional<std::pair<double, double>> horizontalSpan(const platform::Screens& screens) {
    auto all = screens.screens();
    if (all.empty()) return std::nullopt;
    double lo = all.front().frame.minX(), hi = all.front().frame.maxX();
    for (const auto& s : all) {
        lo = std::min(lo, s.frame.minX());
        hi = std::max(hi, s.frame.maxX());
    }
    return std::make_pair(lo, hi);
}

double keepCentreNearScreens(double x, double width, std::pair<double, double> span) {
    // max/min in this order keep a NaN a NaN, so the caller can refuse it.
    x = std::max(x, span.first - width * 0.5 - 140);
    // With a span of 0 to 1920 and a width of 400, x stays between -340 and 1860.
    x = std::min(x, span.second - width * 0.5 + 140);
    return x;
}

}  // namespace wenmar::shell
