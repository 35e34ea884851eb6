#pragma once
#include "platform/desktop/Screens.h"

#include <optional>
#include <utility>

namespace wenmar::shell {

// Rounds to the nearest whole number, halves away from zero.
double roundHalfAway(double v);

// The screen a window is on (the one it overlaps most), else the main screen.
std::optional<platform::Screen> screenOf(const platform::Screens& screens, const platform::Rect& window);

// The smallest min x and the largest max x over all screens; nothing without a screen.
std::optional<std::pair<double, double>> horizontalSpan(const platform::Screens& screens);

// Keeps a window's centre within 140 points beyond the outermost screen edges.
double keepCentreNearScreens(double x, double width, std::pair<double, double> span);

}  // namespace wenmar::shell
