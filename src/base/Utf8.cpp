/*
 * Checks and trims UTF-8 on top of one strict decoder. decode reports a length of 0 for malformed
 * bytes; isUtf8 moves forward by that length and fails on 0, while trimmed uses it from both ends
 * and stops at the first code point that is malformed or not white space.
 */
#include "base/Utf8.h"

#include <cstdint>

namespace wenmar::base {
namespace {

// Decodes the code point at i; its length in len, or 0 when the bytes are malformed.
char32_t decode(std::string_view s, size_t i, size_t& len) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    len = 0;
    uint8_t c = b(i);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    size_t n = 0;
    char32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
    // within bounds.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // min is the smallest value that needs n bytes, which rejects overlong forms: C0 AF decodes to
    // 0x2F, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    len = n;
    return cp;
}

bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool isUtf8(std::string_view s) {
    for (size_t i = 0, len = 0; i < s.size(); i += len) {
        decode(s, i, len);
        if (len == 0) return false;
    }
    return true;
}

std::string trimmed(std::string_view s) {
    size_t begin = 0, end = s.size();
    while (begin < end) {
        size_t len = 0;
        char32_t c = decode(s, begin, len);
        if (len == 0 || !isSpace(c)) break;
        begin += len;
    }
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        size_t len = 0;
        char32_t c = decode(s, start, len);
        // The step back may pass stray continuation bytes. For "a", space, 0x80 it lands on the
        // space, whose length 1 does not reach end, so the malformed tail is kept.
        if (len == 0 || start + len != end || !isSpace(c)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace wenmar::base
