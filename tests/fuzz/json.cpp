// Page messages and files as JSON: the bounded reader, the field readers, and the
// script encoder, whose output must read back as the same value.
#include "base/Json.h"
#include "base/ScriptJson.h"
#include "base/Utf8.h"

#include <cstdlib>

using namespace wenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = base::parseJson(text);
    if (!value) return 0;
    for (const char* key : {"cmd", "id", "text", "lang", "rate", "url", "headers"}) {
        if (auto t = base::text(*value, key); t && !base::isUtf8(*t)) std::abort();
        (void)base::number(*value, key);
        (void)base::flag(*value, key);
    }
    (void)base::command(*value);
    for (bool separators : {true, false}) {
        auto script = base::scriptJson(*value, separators);
        if (!script) continue;  // a number too large to be finite
        if (!base::isUtf8(*script)) std::abort();
        if (separators && script->find("\xE2\x80\xA8") != std::string::npos) std::abort();
        auto back = base::parseJson(*script);
        if (!back || *back != *value) std::abort();
    }
    return 0;
}
