#include "base/Json.h"

#include <cmath>
#include <limits>

namespace wenmar::base {
namespace {
const Json* field(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> text(const Json& body, const char* key) {
    const Json* v = field(body, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> number(const Json& body, const char* key) {
    const Json* v = field(body, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<bool> flag(const Json& body, const char* key) {
    const Json* v = field(body, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) {
        double d = v->get<double>();
        if (d == 0.0) return false;
        if (d == 1.0) return true;
    }
    return std::nullopt;
}

std::optional<int64_t> integer(const Json& body, const char* key) {
    const Json* v = field(body, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    // Beyond the signed range the parser keeps the number as unsigned, which
    // is_number_integer() also admits: asked first, or the value wraps.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        // Past 2^53 a double no longer tells neighbouring integers apart.
        constexpr double kExact = 9007199254740992.0;
        double d = v->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > kExact) return std::nullopt;
        return int64_t(d);
    }
    return std::nullopt;
}

std::optional<std::string> command(const Json& body) { return text(body, "cmd"); }

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a six-character unicode escape starting at i, or -1.
long escapedUnit(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int h = hexValue(s[k]);
        if (h < 0) return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

bool isHigh(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One pass over the text before the parser sees it: nesting deeper than the limit makes
// it unreadable (the parser's values are copied and compared recursively), and an
// escaped lone surrogate (a page's emoji cut in half) becomes U+FFFD instead of failing
// the whole text. `fixed` is filled only when something was replaced.
bool screen(std::string_view s, std::string& fixed) {
    size_t depth = 0;
    bool inString = false;
    size_t copiedUpTo = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!inString) {
            if (c == '"') inString = true;
            else if (c == '[' || c == '{') {
                if (++depth > kJsonDepthLimit) return false;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\') {
            long unit = escapedUnit(s, i);
            if (unit < 0) {
                ++i;  // a two-character escape; the parser judges it
                continue;
            }
            size_t length = 6;
            bool lone = isLow(unit);
            if (isHigh(unit)) {
                if (isLow(escapedUnit(s, i + 6))) length = 12;
                else lone = true;
            }
            if (lone) {
                fixed.append(s.substr(copiedUpTo, i - copiedUpTo));
                fixed += "\\uFFFD";
                copiedUpTo = i + 6;
            }
            i += length - 1;
        }
    }
    if (copiedUpTo > 0) fixed.append(s.substr(copiedUpTo));
    return true;
}
}  // namespace

std::optional<Json> parseJson(std::string_view s) {
    std::string fixed;
    if (!screen(s, fixed)) return std::nullopt;
    if (!fixed.empty()) s = fixed;
    Json j = Json::parse(s.begin(), s.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace wenmar::base
