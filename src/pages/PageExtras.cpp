// Extra files for a downloaded page: the name rule, the cache, the download pass and
// the pruning of older package versions.
#include "ai/AIBridge.h"
#include "base/Files.h"
#include "base/Http.h"
#include "base/Loop.h"
#include "base/Utf8.h"
#include "pages/PageStore.h"
#include "pages/PageStoreState.h"
#include "platform/Platform.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <random>
#include <set>

namespace wenmar::pages {
namespace {
using detail::run;

constexpr size_t kMaxNameLength = 119;  // user-perceived characters
constexpr size_t kExtraLimit = 40000000;     // an answer must be shorter
constexpr size_t kPackageLimit = 400000000;  // likewise, for a package
constexpr double kExtraTimeout = 30;
constexpr double kPackageTimeout = 600;
constexpr double kPassTimeout = 20;
// The slowest link a download is given time for, in bytes a second, on top of its
// time-out without progress.
constexpr double kSlowestLink = 32 * 1024;
constexpr double kPassLife = 6600;
// The pass answer is read for its cookie only.
constexpr size_t kPassAnswerLimit = 1024 * 1024;

// Names are checked against this list after extensionOf has lowered them, so entries must be lower
// case. "qzp" is the package type, which extra fetches with a pass and larger limits.
const std::set<std::string>& extraTypes() {
    static const std::set<std::string> types = {"vrma", "png", "jpg", "jpeg", "webp", "json", "txt",
                                                "bin",  "glb", "svg", "ico",  "mp3",  "wav",  "qzp"};
    return types;
}

// The part after the last ".", lower-cased; empty when there is no ".".
std::string extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "";
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "a.b.PNG" gives "png", and a name ending in a dot gives an empty string, which is not in the
    // list of types. Only ASCII letters are lowered.
    return ext;
}

// Letters, marks and numbers of any script, and ".", "_" and "-".
bool plainScalars(std::string_view name) {
    constexpr uint32_t kAlnum = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    int32_t i = 0, n = static_cast<int32_t>(name.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(name.data(), i, n, c);
        // U8_NEXT moves i forward and gives a negative value for malformed UTF-8, so a broken name
        // is refused as a whole.
        if (c < 0) return false;
        if (c == '.' || c == '_' || c == '-') continue;
        if (!(U_GET_GC_MASK(c) & kAlnum)) return false;
    }
    return true;
}

size_t graphemes(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // Without a break iterator the code points are counted instead. A character has at least one
    // code point, so this fallback can make the limit stricter but never looser.
    if (U_FAILURE(status) || !it) return static_cast<size_t>(text.countChar32());
    it->setText(text);
    size_t count = 0;
    // Each step of next() ends one character, so a letter followed by a combining accent counts
    // once.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

std::string lowered(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// The first non-empty piece of a Set-Cookie value: the cookie itself, without its attributes.
std::string firstPiece(const std::string& value) {
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) end = value.size();
        // "qz_m=abc; Path=/" gives "qz_m=abc". Leading semicolons are skipped because they enclose
        // empty pieces.
        if (end > start) return trimBlanks(std::string_view(value).substr(start, end - start));
        start = end + 1;
    }
    return "";
}

// A file of its own to receive a download, named as the store's temporary files are.
std::filesystem::path temporaryFor(const std::filesystem::path& target) {
    thread_local std::mt19937_64 rng(std::random_device{}());
    auto tmp = target;
    tmp += ".tmp-" + std::to_string(rng() % 1000000000ULL);
    return tmp;
}

void fetch(const std::string& url, const std::string& name, bool package, const std::filesystem::path& cache,
           PageStore::ExtraDone done) {
    auto* services = run().services;
    base::HttpRequest request;
    request.url = url;
    size_t limit = package ? kPackageLimit : kExtraLimit;
    request.maxBody = limit - 1;
    request.timeout = package ? kPackageTimeout : kExtraTimeout;
    request.minRate = kSlowestLink;
    if (package) {
        // The pass cookie goes where this address says and nowhere else.
        request.headers = {{"Cookie", run().pass}};
        request.redirects = base::HttpRequest::Redirects::None;
    } else {
        request.redirects = base::HttpRequest::Redirects::HttpsOnly;
        if (auto jar = detail::cookieJar()) request.cookieJar = *jar;
    }
    // The body goes to disk as it comes: a package may be hundreds of megabytes. Without
    // a cache folder it is held in memory and delivered all the same.
    auto target = cache / name;
    std::error_code folderError;
    std::filesystem::path tmp;
    if (std::filesystem::is_directory(cache, folderError)) tmp = temporaryFor(target);
    request.bodyFile = tmp;
    auto* loop = services->loop;
    services->http->send(std::move(request), [loop, name, package, cache, target, tmp, limit, done = std::move(done)](
                                                 base::HttpResponse answer) {
        std::optional<base::Bytes> bytes;
        std::error_code ec;
        if (tmp.empty()) {
            if (!answer.error && answer.status == 200 && answer.body.size() < limit) {
                auto body = std::make_shared<const std::string>(std::move(answer.body));
                base::atomicWrite(target, *body);  // a failed write still delivers the bytes
                if (package) PageStore::prune(cache, name);
                bytes = base::Bytes(reinterpret_cast<const uint8_t*>(body->data()), body->size(), body);
            }
        } else if (!answer.error && answer.status == 200 && std::filesystem::file_size(tmp, ec) < limit && !ec) {
            if (std::filesystem::rename(tmp, target, ec), !ec) {
                bytes = base::readWhole(target);
                if (bytes && package) PageStore::prune(cache, name);
            } else {
                // Not kept (the file is fetched again next time), but delivered all the same.
                bytes = base::readWhole(tmp);
            }
        }
        if (!tmp.empty()) std::filesystem::remove(tmp, ec);
        loop->post([done, bytes] { done(bytes); });
    });
}

}  // namespace

std::optional<std::string> PageStore::extraName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // The name is appended to the cache folder and to the address, so separators, ".." and a
    // leading dot are refused before anything else is looked at.
    if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos || name.front() == '.')
        return std::nullopt;
    if (!plainScalars(name)) return std::nullopt;
    // An extension is required: a name without a dot yields an empty one, which is not in the
    // list.
    if (!extraTypes().count(extensionOf(name))) return std::nullopt;
    // A character takes at least one byte: only a longer name needs counting.
    if (name.size() > kMaxNameLength && graphemes(name) > kMaxNameLength) return std::nullopt;
    return std::string(name);
}

void PageStore::extra(const std::string& name, ExtraDone done) {
    if (auto& hooks = detail::testHooks(); hooks.extra) return hooks.extra(name, std::move(done));
    if (!done) return;
    auto& r = run();
    bool package = extensionOf(name) == "qzp";
    auto* services = r.services;
    if (!r.usingOverlay || !extraName(name)) return done(std::nullopt);
    auto folder = detail::storeFolder();
    if (!folder) return done(std::nullopt);
    std::string service = serviceBase();
    std::string path = (package ? "/m/" : "/") + name;
    if (!detail::isServiceUrl(service, path)) return done(std::nullopt);
    std::string url = service + path;
    auto cache = *folder / "files";
    detail::sweepOnce();
    // A hit needs no folder made: the read comes first, the folders only before a fetch.
    if (auto bytes = base::readWhole(cache / name)) return done(std::move(bytes));
    base::makeFolders(cache);
    if (!services || !services->http || !services->loop) return done(std::nullopt);
    if (package)
        modelPass([url, name, cache, done = std::move(done)] { fetch(url, name, true, cache, done); });
    else
        fetch(url, name, false, cache, std::move(done));
}

void PageStore::modelPass(std::function<void()> done) {
    auto& r = run();
    auto* services = r.services;
    if (!services || !services->loop || !services->http) return done();
    // A held pass is reused until its time is up. One granted when the wall clock reads 1000 lasts
    // until 7600, and the request after that asks for a new one.
    if (!r.pass.empty() && r.passUntil > services->loop->wallNow()) return done();
    std::string url = serviceBase() + "/asset";
    if (!detail::isServiceUrl(url)) return done();
    base::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = request.totalTimeout = kPassTimeout;
    request.maxBody = kPassAnswerLimit;
    request.redirects = base::HttpRequest::Redirects::None;  // it carries the registration token
    // With no bridge or no stored token the request still goes out, just without the Authorization
    // header.
    if (auto bridge = ai::AIBridge::shared.lock())
        if (auto token = bridge->loadKey("wenmar"); token && !token->empty())
            request.headers = {{"Authorization", "Bearer " + *token}};
    // The "Set-Cookie" value of the answer, every such field joined by ", " as one value.
    auto cookie = std::make_shared<std::optional<std::string>>();
    request.onHeader = [cookie](const std::string& name, const std::string& value) {
        // An empty name drops the cookies collected so far, so the value used comes from the
        // header fields reported after it.
        if (name.empty()) {
            cookie->reset();
        } else if (lowered(name) == "set-cookie") {
            *cookie = *cookie ? **cookie + ", " + value : value;
        }
    };
    auto* loop = services->loop;
    services->http->send(std::move(request), [loop, cookie, done = std::move(done)](base::HttpResponse answer) {
        bool ok = !answer.error && answer.status == 200;
        std::string piece = ok ? firstPiece(cookie->value_or("")) : std::string();
        // The run's state is changed on the loop, not on the HTTP client's queue. The pass is set
        // before done runs, so the waiting fetch sends the new one. On a failure or another cookie
        // the previous pass stays as it was.
        loop->post([loop, ok, piece, done] {
            if (ok && piece.rfind("qz_m=", 0) == 0) {
                run().pass = piece;
                run().passUntil = loop->wallNow() + kPassLife;
            }
            done();
        });
    });
}

namespace {
// A whole number written in decimal digits, without its leading zeros; nothing when the
// text is not one.
std::optional<std::string_view> wholeNumber(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    size_t lead = digits.find_first_not_of('0');
    return lead == std::string_view::npos ? std::string_view("0") : digits.substr(lead);
}

struct Version {
    std::string_view stem, number;
};

// A package version: stem + "-v" + a whole number + ".qzp", the stem not empty.
std::optional<Version> packageVersion(std::string_view name) {
    constexpr std::string_view ext = ".qzp";
    if (name.size() <= ext.size() || name.substr(name.size() - ext.size()) != ext) return std::nullopt;
    auto base = name.substr(0, name.size() - ext.size());
    auto cut = base.rfind("-v");
    if (cut == std::string_view::npos || cut == 0) return std::nullopt;
    auto number = wholeNumber(base.substr(cut + 2));
    if (!number) return std::nullopt;
    return Version{base.substr(0, cut), *number};
}

bool lessThan(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}
}  // namespace

void PageStore::prune(const std::filesystem::path& folder, const std::string& keep) {
    // Only a name of the form stem-vN.qzp has versions, and only those of the same stem
    // with a smaller N are older: "my-voice-very-v1" and "pack-v1-video" are other packages.
    auto kept = packageVersion(keep);
    if (!kept) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto entry = it->path().filename().string();
        auto other = packageVersion(entry);
        if (entry != keep && other && other->stem == kept->stem && lessThan(other->number, kept->number)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace wenmar::pages
