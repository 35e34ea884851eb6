#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wenmar::base {

using Json = nlohmann::json;

// Field reading with the page boundary's typing, in one place:
// a text field must be a string; a number field takes numbers and booleans (1 and 0);
// a flag takes booleans and the numbers 0 and 1; anything else is absent.
std::optional<std::string> text(const Json& body, const char* key);
std::optional<double> number(const Json& body, const char* key);
std::optional<bool> flag(const Json& body, const char* key);
// An integer field (an id, a count): an integer the reader holds exactly, a double with
// no fraction whose magnitude is at most 2^53, or a boolean (1 and 0); anything else,
// including integers beyond the signed 64-bit range, is absent.
std::optional<int64_t> integer(const Json& body, const char* key);

// The "cmd" of a page message: the body must be an object and its "cmd" text.
std::optional<std::string> command(const Json& body);

// The deepest nesting of arrays and objects that parseJson reads.
inline constexpr size_t kJsonDepthLimit = 256;

// Parses text as JSON; nothing on malformed input (never throws). Every file and page
// message is read through it: text nested deeper than kJsonDepthLimit is unreadable,
// and an escaped lone surrogate reads as U+FFFD.
std::optional<Json> parseJson(std::string_view text);

}  // namespace wenmar::base
