/*
 * Turns an EngineConfig into "key=value" texts and back, so that it can cross a process boundary
 * as program arguments. One table pairs keys with pointers to members, and both directions walk
 * it, so a row added there is written and read alike. The kind and debug settings fit none of the
 * table's three types and are handled by hand in both methods. Reading is strict: one bad argument
 * discards the whole configuration.
 */
#include "voice/sherpa/EngineConfig.h"

#include <charconv>
#include <variant>

namespace wenmar::voice::sherpa {
namespace {

using Field = std::variant<std::string EngineConfig::*, float EngineConfig::*, int EngineConfig::*>;

struct Named {
    const char* key;
    Field field;
};

// A new string, float or int member needs a row here, or it silently keeps its default on the
// reading side. Keys must be unique, since reading stops at the first match.
const Named kFields[] = {
    {"acousticModel", &EngineConfig::acousticModel},
    {"vocoder", &EngineConfig::vocoder},
    {"lexicon", &EngineConfig::lexicon},
    {"tokens", &EngineConfig::tokens},
    {"dataDir", &EngineConfig::dataDir},
    {"dictDir", &EngineConfig::dictDir},
    {"noiseScale", &EngineConfig::noiseScale},
    {"lengthScale", &EngineConfig::lengthScale},
    {"durationPredictor", &EngineConfig::durationPredictor},
    {"textEncoder", &EngineConfig::textEncoder},
    {"vectorEstimator", &EngineConfig::vectorEstimator},
    {"supertonicVocoder", &EngineConfig::supertonicVocoder},
    {"ttsJson", &EngineConfig::ttsJson},
    {"unicodeIndexer", &EngineConfig::unicodeIndexer},
    {"voiceStyle", &EngineConfig::voiceStyle},
    {"threads", &EngineConfig::threads},
    {"provider", &EngineConfig::provider},
    {"ruleFsts", &EngineConfig::ruleFsts},
    {"ruleFars", &EngineConfig::ruleFars},
    {"maxNumSentences", &EngineConfig::maxNumSentences},
    {"silenceScale", &EngineConfig::silenceScale},
};

template <typename T>
std::string numberText(T v) {
    // Without a precision, to_chars writes the shortest text that reads back as the same value,
    // whatever the locale: 0.667f becomes "0.667". 64 characters are ample for an int or a float
    // in this form.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

template <typename T>
bool readNumber(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must use up the whole text: "4x" parses as 4 but stops before the x, so it is
    // refused, as is an empty text.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::vector<std::string> EngineConfig::toArguments() const {
    std::vector<std::string> out;
    out.push_back(std::string("kind=") + (kind == Kind::Supertonic ? "supertonic" : "matcha"));
    out.push_back(std::string("debug=") + (debug ? "1" : "0"));
    for (const auto& [key, field] : kFields) {
        std::string value = std::visit(
            [this](auto member) -> std::string {
                const auto& v = this->*member;
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) return v;
                else return numberText(v);
            },
            field);
        // Empty texts are written too, as in "lexicon=", so a provider that was cleared arrives
        // empty and does not fall back to "cpu".
        out.push_back(std::string(key) + "=" + value);
    }
    return out;
}

std::optional<EngineConfig> EngineConfig::fromArguments(const std::vector<std::string>& arguments) {
    EngineConfig c;
    for (const auto& a : arguments) {
        // Only the first '=' separates, so "vocoder=/a=b.onnx" keeps "/a=b.onnx" as its value.
        auto eq = a.find('=');
        if (eq == std::string::npos) return std::nullopt;
        std::string_view key(a.data(), eq);
        std::string_view value(a.data() + eq + 1, a.size() - eq - 1);
        if (key == "kind") {
            if (value == "matcha") c.kind = Kind::Matcha;
            else if (value == "supertonic") c.kind = Kind::Supertonic;
            else return std::nullopt;
            continue;
        }
        if (key == "debug") {
            if (value != "0" && value != "1") return std::nullopt;
            c.debug = value == "1";
            continue;
        }
        bool known = false, ok = false;
        for (const auto& [name, field] : kFields) {
            if (key != name) continue;
            known = true;
            ok = std::visit(
                [&c, value](auto member) -> bool {
                    auto& v = c.*member;
                    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                        v = std::string(value);
                        return true;
                    } else {
                        return readNumber(value, v);
                    }
                },
                field);
            break;
        }
        if (!known || !ok) return std::nullopt;
    }
    return c;
}

}  // namespace wenmar::voice::sherpa
