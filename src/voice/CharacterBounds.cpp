/*
 * Collects the boundaries that ICU's character iterator reports for a string, and steps by code
 * point when that list is unusable.
 */
#include "voice/CharacterBounds.h"

#include <unicode/brkiter.h>

#include <memory>

namespace wenmar::voice {

std::vector<int32_t> characterBounds(const icu::UnicodeString& u) {
    std::vector<int32_t> bounds;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && it) {
        it->setText(u);
        for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) bounds.push_back(b);
    }
    // Callers read bounds[i + 1] as the end of character i, so the last bound must be the length.
    // An empty text gives {0}.
    if (bounds.empty() || bounds.back() != u.length()) {  // code points, should ICU fail
        bounds.clear();
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) bounds.push_back(i);
        bounds.push_back(u.length());
    }
    return bounds;
}

}  // namespace wenmar::voice
