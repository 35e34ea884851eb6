/*
 * Decides which language a text is spoken in and cuts mixed text into stretches for different
 * voices. `spokenLanguage` judges the text as a whole, while `languageRuns` classes each character
 * with `kind` and merges neighbours. Text is converted to UTF-16 for this, so offsets count UTF-16
 * units rather than bytes.
 */
#include "voice/LanguageRuns.h"

#include "voice/CharacterBounds.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace wenmar::voice {

namespace {

bool isHan(UChar32 c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// 1: holds a Han scalar; 2: a letter (its first scalar is Alphabetic); 0: neutral.
int kind(const icu::UnicodeString& u, int32_t from, int32_t to) {
    // Han comes first because ideographs are Alphabetic too and would otherwise count as plain
    // letters.
    for (int32_t i = from; i < to; i = u.moveIndex32(i, 1))
        if (isHan(u.char32At(i))) return 1;
    return u_hasBinaryProperty(u.char32At(from), UCHAR_ALPHABETIC) ? 2 : 0;
}

}  // namespace

bool hasHan(const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (isHan(u.char32At(i))) return true;
    return false;
}

std::string spokenLanguage(const std::string& text, const std::string& page) {
    bool kana = false, hangul = false, han = false, latin = false;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (c >= 0x3040 && c <= 0x30FF) kana = true;
        else if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF)) hangul = true;
        else if (isHan(c)) han = true;
        else if ((c >= 0xC0 && c <= 0x24F) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) latin = true;
    }
    const bool cjkPage = startsWith(page, "zh") || startsWith(page, "ja") || startsWith(page, "ko");
    // The flags cover the whole text before any is judged, so order in the text does not matter:
    // "漢字かな" is Japanese although Han comes first.
    if (kana) return "ja-JP";
    if (hangul) return "ko-KR";
    // A "zh-TW" page keeps its own tag here, while a "ko" or "en" page gets "zh-CN".
    if (han) return startsWith(page, "zh") || startsWith(page, "ja") ? page : "zh-CN";
    if (latin && cjkPage) return "en-US";
    return page;
}

std::vector<LanguageRun> languageRuns(const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    // Character boundaries in UTF-16 units: character i spans bounds[i] … bounds[i + 1].
    const std::vector<int32_t> bounds = characterBounds(u);

    // `from` and `to` are character indices into `bounds`, with `to` exclusive.
    struct Segment {
        int kind, from, to;
    };
    std::vector<Segment> segments;
    const int count = bounds.empty() ? 0 : int(bounds.size()) - 1;
    for (int i = 0; i < count; ++i) {
        const int k = kind(u, bounds[i], bounds[i + 1]);
        if (k == 0) {
            // The list can be empty only at the first character, hence the fixed range 0 to 1.
            if (segments.empty()) segments.push_back({0, 0, 1});
            else segments.back().to = i + 1;
        } else if (!segments.empty() && (segments.back().kind == k || segments.back().kind == 0)) {
            // A leading neutral segment takes the kind of the first letter. "12你好, ok" gives
            // characters 0 to 6 as Han and 6 to 8 as letters.
            segments.back().kind = k;
            segments.back().to = i + 1;
        } else {
            segments.push_back({k, i, i + 1});
        }
    }

    if (segments.size() < 2) {
        // Text without letters, empty text included, counts as Chinese.
        const bool zh = segments.empty() || segments.front().kind != 2;
        return {LanguageRun{text, 0, u.length(), zh}};
    }
    std::vector<LanguageRun> runs;
    int index = 0;
    for (const Segment& s : segments) {
        const icu::UnicodeString piece = u.tempSubStringBetween(bounds[s.from], bounds[s.to]);
        runs.push_back(LanguageRun{utf8(piece), index, piece.length(), s.kind != 2});
        index += piece.length();
    }
    return runs;
}

std::string primarySubtag(const std::string& tag) {
    // Empty subtags are skipped: "-en-US" gives "en", and "--" gives an empty string.
    for (size_t start = 0; start <= tag.size();) {
        const size_t dash = tag.find('-', start);
        const size_t end = dash == std::string::npos ? tag.size() : dash;
        if (end > start) return tag.substr(start, end - start);
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return {};
}

bool languageListed(const std::vector<std::string>& languages, const std::string& tag) {
    const std::string primary = primarySubtag(tag);
    // Only the tag is lower-cased, so the entries of `languages` must be lower-case already. The
    // root locale keeps the result independent of the user's locale.
    const std::string lower = utf8(icu::UnicodeString::fromUTF8(primary).toLower(icu::Locale::getRoot()));
    return std::find(languages.begin(), languages.end(), lower) != languages.end();
}

}  // namespace wenmar::voice
