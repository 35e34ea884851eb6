#pragma once
#include <algorithm>
#include <optional>
#include <string>

namespace wenmar::platform {

// Screen coordinates in points: origin at the bottom left of the main screen, y up.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool intersects(const Rect& o) const {
        return !isEmpty() && !o.isEmpty() && x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY();
    }
    bool operator==(const Rect&) const = default;
};

// The text form of a rectangle, "{{x, y}, {w, h}}", and its reading back. Text that
// does not parse reads as the empty rectangle.
std::string rectText(const Rect& r);
Rect parseRect(const std::string& text);

}  // namespace wenmar::platform
