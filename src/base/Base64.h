#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wenmar::base {

// Standard base64 (RFC 4648 alphabet with '+' and '/'), read strictly: no white space,
// no URL-safe letters, the length a multiple of four with its '=' padding at the end.
// Anything else is nothing.
std::optional<std::string> decodeBase64(std::string_view text);

std::string encodeBase64(std::string_view bytes);

}  // namespace wenmar::base
