#include "platform/Geometry.h"

#include "base/NumberText.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace wenmar::platform {
namespace {
// Integral values are written without a fraction, as the rectangle form has them.
std::string coord(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    return base::numberText(v);
}
}  // namespace

std::string rectText(const Rect& r) {
    return "{{" + coord(r.x) + ", " + coord(r.y) + "}, {" + coord(r.width) + ", " + coord(r.height) + "}}";
}

Rect parseRect(const std::string& text) {
    // Lenient like the platform's reader: the first four numbers in the text, in order.
    std::vector<double> nums;
    const char* p = text.c_str();
    while (*p && nums.size() < 4) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            double v = std::strtod(p, &end);
            if (end == p) {
                ++p;
                continue;
            }
            nums.push_back(v);
            p = end;
        } else {
            ++p;
        }
    }
    if (nums.size() < 4) return {};
    for (double v : nums)
        if (!std::isfinite(v)) return {};
    return {nums[0], nums[1], nums[2], nums[3]};
}

}  // namespace wenmar::platform
