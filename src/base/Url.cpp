#include "base/Url.h"

#include "base/CurlLibrary.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

namespace wenmar::base {
namespace {

// Only reached once the library is in: parse() checks it first.
const CurlLibrary& curl() { return *curlLibrary(); }
struct UrlFree {
    void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
struct TextFree {
    void operator()(char* s) const { curl().free(s); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* raw = nullptr;
    if (curl().url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, TextFree> owned(raw);
    return std::string(raw);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<Url> read(std::string_view text) {
    // The URL written back can read as another host when parsed again (an escaped dot
    // in the host is decoded after the numeric forms were read), and the transfer parses
    // that text anew: parse until the text stands still, so the host checked is the one
    // the request goes to.
    if (!curlLibrary()) return std::nullopt;
    std::string s(text);
    for (int round = 0; round < 3; ++round) {
        // A fresh handle each round: one that holds a URL reads the next as relative to it.
        std::unique_ptr<CURLU, UrlFree> u(curl().url());
        if (!u) return std::nullopt;
        if (curl().url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
        auto scheme = part(u.get(), CURLUPART_SCHEME);
        auto host = part(u.get(), CURLUPART_HOST);
        auto whole = part(u.get(), CURLUPART_URL);
        if (!scheme || scheme->empty() || !host || host->empty() || !whole) return std::nullopt;
        if (*whole == s) return Url{lower(std::move(*scheme)), lower(std::move(*host)), std::move(s)};
        s = std::move(*whole);
    }
    return std::nullopt;
}

// The reading is a pure function of the text, and a page names the same few addresses
// request after request: the last ones read are kept per thread. Long texts are read
// every time rather than kept.
constexpr size_t kRemembered = 8;
constexpr size_t kLongestRemembered = 2048;
struct Remembered {
    std::string text;
    std::optional<Url> url;
};
thread_local std::array<Remembered, kRemembered> remembered;
thread_local size_t nextSlot = 0;
}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // curl's parser stops at a NUL; such a text is no URL.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    if (text.size() > kLongestRemembered) return read(text);
    for (const auto& r : remembered)
        if (r.text == text) return r.url;
    auto url = read(text);
    remembered[nextSlot] = {std::string(text), url};
    nextSlot = (nextSlot + 1) % kRemembered;
    return url;
}

}  // namespace wenmar::base
