#pragma once
#include <string>
#include <string_view>

namespace wenmar::base {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool isUtf8(std::string_view bytes);

// The text without white space and line breaks (Unicode's) at either end.
std::string trimmed(std::string_view text);

}  // namespace wenmar::base
