/*
 * Decides whether a downloaded page may replace the bundled one, and holds the service address
 * checks and per-run state that the download code shares. activePage() compares stored version and
 * digest with the bundle, verifies the file, and counts each start on trial in the defaults until
 * confirm() clears the count. One RunState, reached through run(), carries the platform services,
 * the overlay flag and the pass. use() has to come first, since without services ud() is null and
 * no stored page is served.
 */
#include "pages/PageStore.h"

#include "base/Crypto.h"
#include "base/Defaults.h"
#include "base/Files.h"
#include "base/Paths.h"
#include "base/Url.h"
#include "base/Utf8.h"
#include "pages/PageStoreState.h"
#include "platform/Platform.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef WENMAR_SERVICE_BASE_DEFAULT
#define WENMAR_SERVICE_BASE_DEFAULT ""
#endif
#ifndef WENMAR_PAGE_KEY_DEFAULT
#define WENMAR_PAGE_KEY_DEFAULT ""
#endif

namespace wenmar::pages {
namespace detail {

RunState& run() {
    static RunState state;
    return state;
}

PageStore::TestHooks& testHooks() {
    static PageStore::TestHooks hooks;
    return hooks;
}

// Gives the path without creating it; dir() is the variant that makes the folder. An empty support
// path yields nothing, so callers go without a store.
std::optional<std::filesystem::path> storeFolder() {
    auto support = base::paths::appSupport();
    if (support.empty()) return std::nullopt;
    return support / "wenmar-page";
}

std::optional<std::filesystem::path> cookieJar() {
    auto folder = storeFolder();
    if (!folder) return std::nullopt;
    return *folder / "cookies.txt";
}

namespace {
std::mutex sweepMu;
bool swept = false;

void sweepFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // A folder that does not exist sets ec, and the loop body never runs.
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (isTemporaryName(it->path().filename().string()) && it->is_regular_file(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
}
}  // namespace

// Files are written as name + ".tmp-" + digits and renamed into place.
bool isTemporaryName(std::string_view name) {
    // The last marker counts, with text before it and digits after it: "a.png.tmp-42" passes,
    // ".tmp-42", "a.tmp-" and "a.tmp-4x" do not.
    auto at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at == 0 || at + 5 == name.size()) return false;
    for (char c : name.substr(at + 5))
        if (c < '0' || c > '9') return false;
    return true;
}

void sweepOnce() {
    // Held for the whole sweep, so a second caller waits until the leftovers are gone before it
    // starts writing. A sweep repeated later in the run could delete the temporary file of a
    // download still in progress.
    std::lock_guard lock(sweepMu);
    if (swept) return;
    // Set before the folder is looked up: a run that finds no folder does not try again until
    // resetRun().
    swept = true;
    auto folder = storeFolder();
    if (!folder) return;
    sweepFolder(*folder);
    sweepFolder(*folder / "files");
}

bool isServiceUrl(std::string_view text) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == '%') {
            // Both digits must lie inside the text: "%2F" passes, "%2" at the end fails. The loop
            // then passes over the two digits as ordinary characters.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            continue;
        }
        if (allowed.find(c) == std::string_view::npos) return false;
    }
    auto url = base::Url::parse(text);
    return url && url->scheme == "https";
}

// Avoids parsing the whole URL for each file. A path of plain characters starting with "/" cannot
// alter the scheme or host, so the verdict on base + "/" holds for it and is remembered per thread
// until the base changes. Any other path gets the full check.
bool isServiceUrl(const std::string& base, std::string_view path) {
    bool plain = !path.empty() && path.front() == '/';
    for (char c : path)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
              c == '_' || c == '-'))
            plain = false;
    if (!plain) return isServiceUrl(base + std::string(path));
    thread_local std::string checkedBase;
    thread_local bool checkedValid = false;
    if (checkedBase != base || checkedBase.empty()) {
        checkedValid = isServiceUrl(base + "/");
        checkedBase = base;
    }
    return checkedValid;
}

void say(std::string_view line) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

long long integerDefault(const char* key) {
    auto* d = PageStore::ud();
    if (!d) return 0;
    if (auto n = d->integer(key)) return *n;
    auto v = d->object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_float()) {
        double f = v->get<double>();
        // Converting a double outside the 64-bit range is undefined, so values near the limits
        // count as 0. Within them the fraction is dropped: 2.9 gives 2.
        if (!std::isfinite(f) || f >= 9.2e18 || f <= -9.2e18) return 0;
        return static_cast<long long>(f);
    }
    return 0;
}

}  // namespace detail

namespace {
using detail::run;

std::string setting(const char* name, const char* builtIn) {
    // A variable that is set wins even when its value is empty.
    if (const char* env = std::getenv(name)) return env;
    return builtIn;
}

bool isIdentity(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A decimal 64-bit integer: an optional sign and one or more digits, nothing else.
std::optional<int64_t> parseInteger(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    // Collected as a negative number so that INT64_MIN fits.
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        int digit = s[i] - '0';
        // Tests before multiplying, so value * 10 - digit cannot overflow. At -922337203685477580
        // a further 8 just reaches INT64_MIN, while a 9 is refused.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart; negating it would overflow.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}
}  // namespace

void PageStore::setTestHooks(TestHooks h) { detail::testHooks() = std::move(h); }

void PageStore::use(const platform::Platform* platform) { run().services = platform; }

base::Defaults* PageStore::ud() { return run().services ? run().services->defaults : nullptr; }

std::string PageStore::serviceBase() { return setting("WENMAR_SERVICE_BASE", WENMAR_SERVICE_BASE_DEFAULT); }

std::string PageStore::pageKey() { return setting("WENMAR_PAGE_KEY", WENMAR_PAGE_KEY_DEFAULT); }

bool PageStore::usingOverlay() { return run().usingOverlay; }

bool PageStore::confirmed() { return run().confirmed; }

const std::string& PageStore::pass() { return run().pass; }

void PageStore::resetRun() {
    // The services outlive the reset, so use() need not be called again.
    auto* services = run().services;
    run() = detail::RunState{};
    run().services = services;
    std::lock_guard lock(detail::sweepMu);
    detail::swept = false;
}

// Hashes the bytes with SHA-256 and returns the digest as 64 lowercase digits, not the bytes
// themselves; a digest byte of 0xAB becomes "ab".
std::string PageStore::hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    auto digest = base::sha256(bytes);
    std::string out(64, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return out;
}

std::optional<std::filesystem::path> PageStore::dir() {
    auto folder = detail::storeFolder();
    if (folder) base::makeFolders(*folder);  // a failure shows up as a failed read or write
    detail::sweepOnce();
    return folder;
}

// Every failure reads as version 0, which any stored version from 1 up exceeds.
int64_t PageStore::bundleVersion(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return 0;
    auto bytes = base::readWhole(*folder / "page-version.txt");
    if (!bytes || !base::isUtf8(bytes->view())) return 0;
    return parseInteger(base::trimmed(bytes->view())).value_or(0);
}

std::optional<base::Bytes> PageStore::activePage(const std::filesystem::path& bundleRoot) {
    if (auto& hooks = detail::testHooks(); hooks.activePage) return hooks.activePage(bundleRoot);
    auto* d = ud();
    if (!d) return std::nullopt;
    long long version = detail::integerDefault(kVersion);
    // Equal versions favour the bundle: with 5 stored and 5 bundled, the bundled page is used.
    if (version < 1 || bundleVersion(bundleRoot) >= version) return std::nullopt;
    auto sha = d->string(kSha);
    if (!sha || sha->empty()) return std::nullopt;
    if (auto bad = d->string(kBad); bad && *bad == *sha) return std::nullopt;
    auto folder = dir();
    if (!folder) return std::nullopt;
    // Anything but a digest's text can never match the file's digest: the name is not
    // even looked at.
    if (!isIdentity(*sha)) return std::nullopt;
    auto bytes = base::readWhole(*folder / ("page-" + *sha + ".html"));
    if (!bytes || hex(bytes->view()) != *sha) return std::nullopt;

    auto& r = run();
    // Later calls in the same run must not count as further starts.
    if (r.usingOverlay) return bytes;
    r.usingOverlay = true;
    auto onTrial = d->string(kTry);
    if (!onTrial || *onTrial != *sha) {
        // confirm() acts once per run, so a trial opened after it could not be cleared in this
        // run.
        if (r.confirmed) return bytes;
        d->set(kTry, *sha);
        d->set(kTryN, 1);
    } else {
        long long n = detail::integerDefault(kTryN) + 1;
        // Two starts without confirm() are allowed: the first stores 1, the second 2, and the
        // third reaches 3 and marks the digest bad. From then on activePage() refuses it above,
        // and the update check will not fetch it again.
        if (n >= 3) {
            d->set(kBad, *sha);
            d->remove(kTry);
            r.usingOverlay = false;
            d->flush();
            return std::nullopt;
        }
        d->set(kTryN, n);
    }
    // A page that crashes the app must find its count on disk at the next start; when
    // it cannot be put there, the folder's own page is served instead.
    if (!d->flush()) {
        r.usingOverlay = false;
        return std::nullopt;
    }
    return bytes;
}

void PageStore::confirm() {
    auto& r = run();
    if (r.confirmed) return;
    // Recorded even when the bundled page is showing, which keeps a later activePage() from
    // opening a trial.
    r.confirmed = true;
    if (!r.usingOverlay) return;
    if (auto* d = ud()) {
        // With the trial entry gone, the next start counts from 1 again, so only unconfirmed
        // starts in a row add up.
        d->remove(kTry);
        d->remove(kTryN);
    }
}

}  // namespace wenmar::pages
