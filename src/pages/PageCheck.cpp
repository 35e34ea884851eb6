// The update check of the page store: the signed manifest, the gate, the download.
#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Defaults.h"
#include "base/Files.h"
#include "base/Http.h"
#include "base/Json.h"
#include "base/Loop.h"
#include "pages/PageStore.h"
#include "pages/PageStoreState.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>

namespace wenmar::pages {
namespace {

constexpr double kDelay = 6.0;
constexpr double kManifestTimeout = 20;
constexpr double kPageTimeout = 60;
// A manifest is a few short members; anything near this is not one.
constexpr size_t kManifestLimit = 64 * 1024;
constexpr size_t kManifestDepth = 16;
constexpr int64_t kMinSize = 1000;      // "size" must be greater
constexpr int64_t kMaxSize = 19999999;  // and at most this
constexpr double kExact = 9007199254740992.0;  // 2^53: beyond it a double is no exact integer
// The slowest link a transfer is given time for, in bytes a second, on top of its
// time-out without progress.
constexpr double kSlowestLink = 32 * 1024;

const char* const kBadSignature = "[page] 签名不对，不采用";
const char* const kMismatch = "[page] 下载的页面和清单对不上，不采用";

struct Manifest {
    int64_t v = 0;
    std::string sha;
    int64_t size = 0;
    int64_t shell = 0;
    std::string sig;
};

// Whether the JSON text nests arrays and objects no deeper than limit, looked at
// without parsing (strings skipped), so that the parser never meets deep input.
bool shallow(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // A backslash takes the next character with it, so the quote in \" does not end the
            // string and a bracket after it is still skipped.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test above keeps a stray closing bracket from wrapping the unsigned
            // counter, which would make the next opening one look wrong. Unbalanced text is left
            // for the parser to refuse.
            --depth;
        }
    }
    return true;
}

// An integral number within ±2^53; a boolean, a fraction or a larger value is not one.
std::optional<int64_t> integral(const base::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const auto& v = *it;
    // Unsigned first: an unsigned number is an integer too, and read as a signed one a
    // value beyond the signed range wraps.
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n > (uint64_t{1} << 53)) return std::nullopt;
        return static_cast<int64_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n > (int64_t{1} << 53) || n < -(int64_t{1} << 53)) return std::nullopt;
        return n;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > kExact) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> string(const base::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// All five members are required and must have the right type; one missing or mistyped member
// refuses the whole manifest. Ranges, digits and the signature are left to examine, so a Manifest
// returned from here is well formed but not yet verified.
std::optional<Manifest> readManifest(const std::string& body) {
    if (!shallow(body, kManifestDepth)) return std::nullopt;
    auto json = base::parseJson(body);
    if (!json || !json->is_object()) return std::nullopt;
    Manifest m;
    auto v = integral(*json, "v"), size = integral(*json, "size"), shell = integral(*json, "shell");
    auto sha = string(*json, "sha"), sig = string(*json, "sig");
    if (!v || !size || !shell || !sha || !sig) return std::nullopt;
    m.v = *v;
    m.size = *size;
    m.shell = *shell;
    m.sha = std::move(*sha);
    m.sig = std::move(*sig);
    return m;
}

// True for an empty string too, so the caller tests the length of 64 separately. The digest
// becomes part of a file name and an address, and hex digits leave no room for separators there.
bool hexDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The version a manifest must pass: what is stored, when a page was ever stored, or
// else the folder's own.
int64_t versionFloor(int64_t bundle) {
    auto* d = PageStore::ud();
    // The stored digest is the sign that a page was ever stored. With 7 stored and 5 in the folder
    // the floor is 7; once an upgraded app ships 9, it is 9.
    if (d && d->string(PageStore::kSha)) return std::max<int64_t>(detail::integerDefault(PageStore::kVersion), bundle);
    // A negative number in the folder's version file counts as 0, so the lowest version that can
    // pass is 1.
    return bundle >= 1 ? bundle : 0;
}

// The time-out is one without progress; the whole transfer is bounded from its length.
base::HttpRequest fresh(const std::string& url, double timeout) {
    base::HttpRequest r;
    r.url = url;
    r.headers = {{"Cache-Control", "no-cache"}};
    r.timeout = timeout;
    r.minRate = kSlowestLink;
    r.redirects = base::HttpRequest::Redirects::HttpsOnly;
    if (auto jar = detail::cookieJar()) r.cookieJar = *jar;
    return r;
}

// The page answer (on the HTTP client's queue).
void store(const base::HttpResponse& answer, const Manifest& m, const std::filesystem::path& folder) {
    if (answer.error || answer.status != 200 || answer.body.size() != static_cast<size_t>(m.size) ||
        PageStore::hex(answer.body) != m.sha) {
        detail::say(kMismatch);
        return;
    }
    std::string name = "page-" + m.sha + ".html";
    if (!base::atomicWrite(folder / name, answer.body)) return;
    auto* d = PageStore::ud();
    if (!d) return;
    d->set(PageStore::kVersion, m.v);
    d->set(PageStore::kSha, m.sha);
    // The keys must name the new page on disk before the page they named is gone: a
    // run cut short in between would otherwise find neither.
    if (!d->flush()) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto entry = it->path().filename().string();
        if (entry.rfind("page-", 0) == 0 && entry != name) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
    detail::say("[page] 新页面 " + std::to_string(m.v) + " 已下载，下次启动生效");
}

// The manifest answer (on the HTTP client's queue).
void examine(const base::HttpResponse& answer, const base::Ed25519PublicKey& key, const std::string& service,
             const std::optional<std::filesystem::path>& bundleRoot) {
    if (answer.error || answer.status != 200) return;
    auto m = readManifest(answer.body);
    if (!m) return;
    auto signature = base::decodeBase64(m->sig);
    if (!signature) return;
    if (m->sha.size() != 64 || !hexDigits(m->sha)) return;
    // Accepts 1001 to 19999999 bytes. The lower bound also keeps the size positive for the later
    // casts to size_t.
    if (m->size <= kMinSize || m->size > kMaxSize) return;
    // The signed text is the four values joined by bars, for example 7|<sha>|250000|2. Order,
    // separators and decimal form must match what was signed byte for byte, or no manifest
    // verifies.
    std::string message = std::to_string(m->v) + "|" + m->sha + "|" + std::to_string(m->size) + "|" +
                          std::to_string(m->shell);
    if (!key.verify(message, *signature)) {
        detail::say(kBadSignature);
        return;
    }
    // Compared after the signature holds, so unsigned numbers decide nothing here. A version equal
    // to the floor is refused as well, which keeps the page already stored from being downloaded
    // again.
    if (m->shell > PageStore::kShellLevel || m->v <= versionFloor(PageStore::bundleVersion(bundleRoot))) return;
    auto* d = PageStore::ud();
    // A page that failed its trial is not fetched again. The mark is tied to the digest, so a
    // newer page with other content still gets its chance.
    if (auto bad = d ? d->string(PageStore::kBad) : std::nullopt; bad && *bad == m->sha) return;
    auto folder = PageStore::dir();
    if (!folder) return;
    // The first 12 digits of the digest change the address along with the page, so a cache that
    // goes by address does not answer with an older one.
    std::string url = service + "/app-page.txt?v=" + m->sha.substr(0, 12);
    if (!detail::isServiceUrl(url)) return;
    auto* services = detail::run().services;
    if (!services || !services->http) return;
    auto request = fresh(url, kPageTimeout);
    // Refused as soon as it grows past the length the manifest names.
    request.maxBody = static_cast<size_t>(m->size);
    // The manifest and folder are captured by value, since both locals are gone by the time the
    // answer arrives.
    services->http->send(std::move(request), [m = *m, folder = *folder](base::HttpResponse r) { store(r, m, folder); });
}

}  // namespace

void PageStore::check(const std::optional<std::filesystem::path>& bundleRoot) {
    detail::sweepOnce();
    auto raw = base::decodeBase64(pageKey());
    if (!raw || raw->size() != 32) return;
    auto key = base::Ed25519PublicKey::make(*raw);
    if (!key) return;
    std::string service = serviceBase();
    std::string url = service + "/app-page.json";
    if (!detail::isServiceUrl(url)) return;
    auto* services = detail::run().services;
    if (!services || !services->loop || !services->http) return;
    services->loop->after(kDelay, [services, url, service, key = *key, bundleRoot] {
        auto request = fresh(url, kManifestTimeout);
        request.maxBody = kManifestLimit;
        services->http->send(std::move(request), [key, service, bundleRoot](base::HttpResponse r) {
            examine(r, key, service, bundleRoot);
        });
    });
}

}  // namespace wenmar::pages
