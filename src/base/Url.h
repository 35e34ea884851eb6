#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wenmar::base {

// The parts of an absolute URL that decide where a request goes, as the HTTP client
// itself reads them (one parser for the check and for the transfer).
struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case; numeric IPv4 forms written as a dotted quad, IPv6 in brackets
    std::string text;    // the URL as the client will request it

    // Nothing when the text is not an absolute URL with a scheme and a host.
    static std::optional<Url> parse(std::string_view text);
};

}  // namespace wenmar::base
