#include "base/Url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace wenmar::base {
namespace {
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
    void operator()(char* s) const { curl_free(s); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, TextFree> owned(raw);
    return std::string(raw);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // curl's parser stops at a NUL; such a text is no URL.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // The URL written back can read as another host when parsed again (an escaped dot
    // in the host is decoded after the numeric forms were read), and the transfer parses
    // that text anew: parse until the text stands still, so the host checked is the one
    // the request goes to.
    std::string s(text);
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<CURLU, UrlFree> u(curl_url());
        if (!u) return std::nullopt;
        if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
        auto scheme = part(u.get(), CURLUPART_SCHEME);
        auto host = part(u.get(), CURLUPART_HOST);
        auto whole = part(u.get(), CURLUPART_URL);
        if (!scheme || scheme->empty() || !host || host->empty() || !whole) return std::nullopt;
        if (*whole == s) return Url{lower(*scheme), lower(*host), *whole};
        s = std::move(*whole);
    }
    return std::nullopt;
}

}  // namespace wenmar::base
