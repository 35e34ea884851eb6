#include "base/ScriptJson.h"

#include <cmath>

namespace wenmar::base {
namespace {
bool finiteEverywhere(const Json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& e : v)
            if (!finiteEverywhere(e)) return false;
    return true;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}
}  // namespace

std::optional<std::string> scriptJson(const Json& value, bool escapeSeparators) {
    if (!finiteEverywhere(value)) return std::nullopt;
    std::string out;
    try {
        // Text that reaches the page is always UTF-8: bytes that are not become U+FFFD
        // rather than losing the whole value.
        out = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (escapeSeparators) {
        replaceAll(out, "\xE2\x80\xA8", "\\u2028");
        replaceAll(out, "\xE2\x80\xA9", "\\u2029");
    }
    return out;
}

}  // namespace wenmar::base
