// LocalVoice::englishWords: digits become English words before an English Matcha
// voice reads them. Five regular-expression rules (ICU syntax, over UTF-16), each
// applied to the result of the one before; numbers are spelled by ICU's en_US
// spell-out rules.
#include "voice/LocalVoice.h"

#include <unicode/fmtable.h>
#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <functional>
#include <memory>
#include <vector>

namespace wenmar::voice {
namespace {

using icu::UnicodeString;
using Groups = std::vector<UnicodeString>;
using Transform = std::function<UnicodeString(const Groups&)>;

// Every match of pattern, left to right and without overlap, replaced by the
// transform of its groups (the whole match first; a group that took no part is empty).
UnicodeString sub(const UnicodeString& text, const char16_t* pattern, const Transform& transform) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(UnicodeString(pattern), 0, status));
    if (U_FAILURE(status) || !re) return text;
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(text, status));
    if (U_FAILURE(status) || !m) return text;
    UnicodeString out;
    int32_t last = 0;
    while (m->find(status) && U_SUCCESS(status)) {
        int32_t start = m->start(status);
        int32_t end = m->end(status);
        Groups groups;
        for (int32_t g = 0; g <= m->groupCount(); ++g) {
            if (m->start(g, status) < 0) groups.emplace_back();
            else groups.push_back(m->group(g, status));
        }
        if (U_FAILURE(status)) return text;
        out.append(text, last, start - last);
        out.append(transform(groups));
        last = end;
    }
    if (U_FAILURE(status)) return text;
    out.append(text, last, text.length() - last);
    return out;
}

// Plain decimal notation only: ASCII digits with at most one ".".
std::optional<double> readNumber(const UnicodeString& digits) {
    std::string s;
    for (int32_t i = 0; i < digits.length(); ++i) {
        char16_t c = digits.charAt(i);
        if (!((c >= u'0' && c <= u'9') || c == u'.')) return std::nullopt;
        s.push_back(static_cast<char>(c));
    }
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Whole numbers up to the largest int64 are spelled from an integer: the formatter's
// double path reads every value from 2^54 on as the same number.
std::optional<int64_t> readInteger(const UnicodeString& digits) {
    std::string s;
    for (int32_t i = 0; i < digits.length(); ++i) {
        char16_t c = digits.charAt(i);
        if (c < u'0' || c > u'9') return std::nullopt;
        s.push_back(static_cast<char>(c));
    }
    int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The number in words: exact for integers, and for doubles of 2^53 and more (all of
// them whole) by their value, as an integer or, beyond int64, as decimal digits.
void spellNumber(double number, icu::RuleBasedNumberFormat& format, UnicodeString& out) {
    constexpr double kExact = 9007199254740992.0;         // 2^53
    constexpr double kInt64End = 9223372036854775808.0;   // 2^63
    if (!(std::fabs(number) >= kExact)) {
        format.format(number, out);
    } else if (std::fabs(number) < kInt64End) {
        format.format(static_cast<int64_t>(number), out);
    } else {
        // The shortest digits that read back as the same double, written out whole.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(number), std::chars_format::scientific);
        if (r.ec != std::errc()) return;
        const std::string sci(buf, r.ptr);
        const auto e = sci.find('e');
        std::string digits = number < 0 ? "-" : "";
        size_t kept = 0;
        for (size_t i = 0; i < e; ++i) {
            if (sci[i] == '.') continue;
            digits.push_back(sci[i]);
            ++kept;
        }
        const int exponent = std::atoi(sci.c_str() + e + 1);
        if (exponent + 1 > int(kept)) digits.append(size_t(exponent + 1) - kept, '0');
        UErrorCode status = U_ZERO_ERROR;
        icu::Formattable value(icu::StringPiece(digits), status);
        if (U_FAILURE(status)) return;
        icu::FieldPosition position;
        format.format(value, out, position, status);
        if (U_FAILURE(status)) out.remove();
    }
}

// The words of a run of digits ("," removed, "-" of the words made " "), or nothing
// when it cannot be read or formatted.
std::optional<UnicodeString> words(const UnicodeString& digits, icu::RuleBasedNumberFormat& format) {
    UnicodeString plain(digits);
    plain.findAndReplace(u",", u"");
    UnicodeString out;
    if (auto integer = readInteger(plain)) {
        format.format(*integer, out);
    } else {
        auto number = readNumber(plain);
        if (!number) return std::nullopt;
        spellNumber(*number, format, out);
    }
    if (out.isEmpty()) return std::nullopt;
    out.findAndReplace(u"-", u" ");
    return out;
}

UnicodeString spell(const UnicodeString& digits, icu::RuleBasedNumberFormat& format) {
    return words(digits, format).value_or(digits);
}

UnicodeString ordinal(const UnicodeString& digits, icu::RuleBasedNumberFormat& format) {
    UnicodeString spelled = words(digits, format).value_or(digits);
    std::vector<UnicodeString> parts;
    int32_t i = 0;
    while (i < spelled.length()) {
        int32_t space = spelled.indexOf(u' ', i);
        if (space < 0) space = spelled.length();
        if (space > i) parts.push_back(UnicodeString(spelled, i, space - i));
        i = space + 1;
    }
    if (parts.empty()) return digits;
    static const std::pair<const char16_t*, const char16_t*> irregular[] = {
        {u"one", u"first"}, {u"two", u"second"}, {u"three", u"third"}, {u"five", u"fifth"},
        {u"eight", u"eighth"}, {u"nine", u"ninth"}, {u"twelve", u"twelfth"},
    };
    UnicodeString& w = parts.back();
    bool replaced = false;
    for (const auto& [cardinal, ord] : irregular) {
        if (w == UnicodeString(cardinal)) {
            w = UnicodeString(ord);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        if (w.endsWith(UnicodeString(u"y"))) {
            w.truncate(w.length() - 1);
            w.append(u"ieth");
        } else {
            w.append(u"th");
        }
    }
    UnicodeString out;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.append(u' ');
        out.append(parts[k]);
    }
    return out;
}

// A decimal integer, 0 when it cannot be read (digits other than ASCII included).
int minuteOf(const UnicodeString& digits) {
    int v = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        char16_t c = digits.charAt(i);
        if (c < u'0' || c > u'9') return 0;
        v = v * 10 + (c - u'0');
    }
    return digits.isEmpty() ? 0 : v;
}

}  // namespace

std::string LocalVoice::englishWords(const std::string& input) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale("en_US"), status);
    if (U_FAILURE(status)) return input;

    UnicodeString text = UnicodeString::fromUTF8(input);
    // A number whose digits cannot be read (decimal digits of another script) is left
    // exactly as written, its sign, suffix or minutes included: read in part it would
    // say something else ("٣rd" as "٣th", "١:٢٣" as "١ o'clock").
    auto readable = [&](const UnicodeString& digits) { return words(digits, format).has_value(); };
    text = sub(text, u"\\b(\\d{1,2}):(\\d{2})\\b", [&](const Groups& g) {
        if (!readable(g[1]) || !readable(g[2])) return g[0];
        int minute = minuteOf(g[2]);
        UnicodeString hour = spell(g[1], format);
        if (minute == 0) return hour + u" o'clock";
        if (minute >= 10) return hour + u" " + spell(g[2], format);
        return hour + u" oh " + spell(UnicodeString::fromUTF8(std::to_string(minute)), format);
    });
    text = sub(text, u"\\$(\\d[\\d,]*(?:\\.\\d+)?)",
               [&](const Groups& g) { return readable(g[1]) ? spell(g[1], format) + u" dollars" : g[0]; });
    text = sub(text, u"(\\d[\\d,]*(?:\\.\\d+)?)\\s?%",
               [&](const Groups& g) { return readable(g[1]) ? spell(g[1], format) + u" percent" : g[0]; });
    text = sub(text, u"\\b(\\d+)(?:st|nd|rd|th)\\b", [&](const Groups& g) { return readable(g[1]) ? ordinal(g[1], format) : g[0]; });
    text = sub(text, u"\\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?|\\d+(?:\\.\\d+)?",
               [&](const Groups& g) { return spell(g[0], format); });

    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace wenmar::voice
