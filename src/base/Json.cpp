#include "base/Json.h"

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

std::optional<std::string> command(const Json& body) { return text(body, "cmd"); }

std::optional<Json> parseJson(std::string_view s) {
    Json j = Json::parse(s.begin(), s.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace wenmar::base
