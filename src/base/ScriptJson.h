#pragma once
#include "base/Json.h"

#include <optional>
#include <string>

namespace wenmar::base {

// Encodes a value as JSON text to be placed inside a page script. Nothing when the
// value cannot be encoded (text that is not UTF-8, a number that is not finite).
// With escapeSeparators, U+2028 and U+2029 are written as \u2028 and \u2029 so the
// text stays a valid script on every engine.
std::optional<std::string> scriptJson(const Json& value, bool escapeSeparators = true);

}  // namespace wenmar::base
