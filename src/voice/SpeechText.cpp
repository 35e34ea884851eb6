/*
 * Trims, splits, lower-cases and tests UTF-8 strings by Unicode rules, with ICU supplying the
 * character data. Trimming and the scalar tests decode straight from the bytes, while work on
 * whole characters goes through boundaries, which runs a break iterator over a UTF-16 copy and
 * turns its offsets back into bytes. Splitting and the prefix test both rest on those offsets. No
 * state is kept between calls.
 */
#include "voice/SpeechText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace wenmar::voice::speechtext {
namespace {

bool isSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }
bool isSpaceOrNewline(UChar32 c) {
    return isSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <class Pred>
std::string trim(const std::string& s, Pred pred) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = int32_t(s.size());
    int32_t begin = 0;
    // An ill-formed sequence decodes to a negative c and ends the trim, so broken bytes stay in
    // the result.
    while (begin < len) {
        int32_t i = begin;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0 || !pred(c)) break;
        begin = i;
    }
    int32_t end = len;
    // The walk back stops at begin, so a string of nothing but matching characters gives an empty
    // result.
    while (end > begin) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(p, begin, i, c);
        if (c < 0 || !pred(c)) break;
        end = i;
    }
    return s.substr(size_t(begin), size_t(end - begin));
}

// Character boundaries of s as byte offsets, from 0 to s.size().
std::vector<size_t> boundaries(const std::string& s) {
    std::vector<size_t> out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return {0, s.size()};
    it->setText(u);
    // Map UTF-16 offsets back to bytes by walking the UTF-8 text alongside.
    size_t byte = 0;
    int32_t unit = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = int32_t(s.size());
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        while (unit < b && byte < s.size()) {
            int32_t i = int32_t(byte);
            UChar32 c;
            U8_NEXT(p, i, len, c);
            // An ill-formed sequence counts one unit, like the U+FFFD that fromUTF8 put in its
            // place. For an a, a four-byte emoji and a b, the unit offsets 0, 1, 3, 4 become the
            // bytes 0, 1, 5, 6.
            unit += (c >= 0x10000) ? 2 : 1;
            byte = size_t(i);
        }
        out.push_back(byte);
    }
    if (out.empty() || out.back() != s.size()) out.push_back(s.size());
    return out;
}

}  // namespace

std::string trimSpaces(const std::string& s) { return trim(s, isSpace); }
std::string trimSpacesAndNewlines(const std::string& s) { return trim(s, isSpaceOrNewline); }

std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    const auto b = boundaries(s);
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i + 1] > b[i]) out.push_back(s.substr(b[i], b[i + 1] - b[i]));
    return out;
}

bool isLetterOrNumber(const std::string& character) {
    if (character.empty()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(character.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, int32_t(character.size()), c);
    if (c < 0) return false;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string lowercased(const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool hasCharacterPrefix(const std::string& s, const std::string& prefix) {
    if (prefix.size() > s.size() || s.compare(0, prefix.size(), prefix) != 0) return false;
    if (prefix.size() == s.size() || prefix.empty()) return true;
    // Equal bytes are not enough: "e" matches the first byte of "e" plus U+0301, but the
    // boundaries there are 0 and 3, so the answer is false.
    for (size_t b : boundaries(s))
        if (b == prefix.size()) return true;
    return false;
}

bool hasCJK(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = int32_t(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // A negative c from ill-formed bytes lies outside both ranges, so the scan simply goes on.
        if ((c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3)) return true;
    }
    return false;
}

}  // namespace wenmar::voice::speechtext
