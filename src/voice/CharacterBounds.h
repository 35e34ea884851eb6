#pragma once
#include <unicode/unistr.h>

#include <cstdint>
#include <vector>

namespace wenmar::voice {

// Boundaries of the grapheme clusters of u in UTF-16 units, from 0 to its length (code
// points, should ICU fail).
std::vector<int32_t> characterBounds(const icu::UnicodeString& u);

}  // namespace wenmar::voice
