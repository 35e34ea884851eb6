#pragma once
#include "base/Json.h"

#include <optional>
#include <string>

namespace wenmar::base {

// Encodes a value as JSON text to be placed inside a page script. Bytes of a text that
// are not UTF-8 are written as U+FFFD. Nothing when a number is not finite.
// With escapeSeparators, U+2028 and U+2029 are written as \u2028 and \u2029 so the
// text stays a valid script on every engine.
std::optional<std::string> scriptJson(const Json& value, bool escapeSeparators = true);

}  // namespace wenmar::base
