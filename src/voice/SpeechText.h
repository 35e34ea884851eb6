#pragma once
#include <string>
#include <vector>

// Unicode text pieces of the listener, on UTF-8 strings.
namespace wenmar::voice::speechtext {

// Removes, at both ends, the space separators and the tab (not line breaks).
std::string trimSpaces(const std::string& s);
// Removes, at both ends, white space and line breaks.
std::string trimSpacesAndNewlines(const std::string& s);
// The user-perceived characters (grapheme clusters), in order.
std::vector<std::string> characters(const std::string& s);
// The character's first scalar is a letter (alphabetic) or has a numeric value.
bool isLetterOrNumber(const std::string& character);
// Full Unicode lower-casing.
std::string lowercased(const std::string& s);
// `s` begins with the characters of `prefix` (the prefix ends on a character boundary).
bool hasCharacterPrefix(const std::string& s, const std::string& prefix);
// Any scalar among kana and the CJK ideographs (U+3040…U+9FFF) or Hangul syllables.
bool hasCJK(const std::string& s);

}  // namespace wenmar::voice::speechtext
