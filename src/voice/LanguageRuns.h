#pragma once
#include <string>
#include <vector>

// The language rules of speak routing, on UTF-8 text; offsets and lengths are UTF-16,
// the units the page counts in.
namespace wenmar::voice {

// One stretch of a text that one voice reads: Chinese (Han, with the neutral characters
// around it) or not.
struct LanguageRun {
    std::string text;
    int index = 0;   // UTF-16 offset in the whole text
    int length = 0;  // UTF-16 length
    bool zh = false;
    bool operator==(const LanguageRun&) const = default;
};

// Any scalar in U+4E00…U+9FFF or U+3400…U+4DBF.
bool hasHan(const std::string& text);

// The language the text is spoken in on a page of that language: kana make it Japanese,
// hangul Korean, Han Chinese (unless the page is Chinese or Japanese already), Latin
// letters English on a Chinese, Japanese or Korean page; otherwise the page's language.
std::string spokenLanguage(const std::string& text, const std::string& page);

// The text cut into Chinese and non-Chinese runs by its characters (grapheme clusters):
// neutral characters (digits, spaces, punctuation, symbols) ride with the run before
// them, leading ones with the first letter's. The runs cover the text without gaps.
std::vector<LanguageRun> languageRuns(const std::string& text);

// The first non-empty subtag of a tag, as written (only "-" separates subtags).
std::string primarySubtag(const std::string& tag);

// The primary subtag of a tag, lower-cased, is among `languages` (exact match; only "-"
// separates subtags).
bool languageListed(const std::vector<std::string>& languages, const std::string& tag);

}  // namespace wenmar::voice
