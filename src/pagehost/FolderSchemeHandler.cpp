/*
 * Answers page requests from one root folder, with the page store as a second source. start
 * decodes the URL's path, resolves it below root_ and rejects what lands outside; then it tries
 * the active page for index.html, a file on disk and the store's extra files, in that order. Only
 * the last replies through a callback. tasks_ holds the identities of requests waiting for it, and
 * whichever of the callback and stop removes an identity first decides whether an answer is sent.
 */
#include "pagehost/FolderSchemeHandler.h"

#include "base/Files.h"
#include "pages/PageStore.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace wenmar::pagehost {
namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so output is not decoded again: "%2541" becomes "%41", not "A". A broken or
// cut-off escape such as "%zz" or a final "%4" is copied unchanged.
std::string percentDecode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Resolves "." and ".." and repeated separators, as a standardized file URL does.
std::filesystem::path standardized(const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    // lexically_normal keeps a trailing slash, so "/srv/www/" loses it here; the containment test
    // in start needs root_ to end without one. A lone "/" stays.
    auto s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string extensionOf(const std::string& relative) {
    auto ext = std::filesystem::path(relative).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}
}  // namespace

// A handler must be owned by a shared_ptr, since start calls weak_from_this; without an owner the
// weak pointer would be empty and late replies would be dropped.
std::shared_ptr<FolderSchemeHandler> FolderSchemeHandler::make(const std::filesystem::path& root) {
    return std::shared_ptr<FolderSchemeHandler>(new FolderSchemeHandler(root));
}

FolderSchemeHandler::FolderSchemeHandler(std::filesystem::path root)
    : root_(standardized(std::filesystem::absolute(root))) {}

std::string FolderSchemeHandler::urlPath(const std::string& url) {
    size_t start = 0;
    auto scheme = url.find("://");
    if (scheme != std::string::npos) {
        // The host ends at the first "/", "?" or "#"; a query may itself hold a "/".
        start = url.find_first_of("/?#", scheme + 3);
        if (start == std::string::npos || url[start] != '/') return "";
    } else if (auto colon = url.find(':'); colon != std::string::npos) {
        start = colon + 1;
    }
    size_t end = url.find_first_of("?#", start);
    std::string raw = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return percentDecode(raw);
}

std::string FolderSchemeHandler::mime(const std::string& extension) {
    // What WebKit needs to apply a style sheet, run a module, compile wasm or play media.
    static const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},    {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},      {"json", "application/json"},
        {"map", "application/json"},             {"txt", "text/plain; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"},  {"csv", "text/csv; charset=utf-8"},
        {"xml", "application/xml"},              {"wasm", "application/wasm"},
        {"png", "image/png"},                    {"webp", "image/webp"},
        {"jpg", "image/jpeg"},                   {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},                    {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},                 {"bmp", "image/bmp"},
        {"avif", "image/avif"},                  {"woff", "font/woff"},
        {"woff2", "font/woff2"},                 {"ttf", "font/ttf"},
        {"otf", "font/otf"},                     {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},                    {"aac", "audio/aac"},
        {"ogg", "audio/ogg"},                    {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},                   {"wav", "audio/wav"},
        {"flac", "audio/flac"},                  {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},                    {"webm", "video/webm"},
        {"mov", "video/quicktime"},              {"glb", "model/gltf-binary"},
        {"gltf", "model/gltf+json"},
    };
    // Lower-cased on a copy to match the table's keys: "PNG" finds image/png. Unknown or empty
    // extensions get the generic binary type.
    std::string e = extension;
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(e);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Three outcomes: nothing means the whole file is served, a Range not marked satisfiable means
// 416, and a satisfiable one has start and length within size.
std::optional<FolderSchemeHandler::Range> FolderSchemeHandler::range(const std::optional<std::string>& header,
                                                                     uint64_t size) {
    // One range of bytes ("bytes=a-b", "bytes=a-", "bytes=-n"); anything else is not
    // looked at, and the whole file is served, as a server may.
    if (!header) return std::nullopt;
    const std::string& h = *header;
    if (h.size() > 64 || h.size() < 7) return std::nullopt;
    std::string unit = h.substr(0, 6);
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
    if (unit != "bytes=") return std::nullopt;
    std::string wanted = h.substr(6);
    while (!wanted.empty() && wanted.front() == ' ') wanted.erase(0, 1);
    while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
    auto dash = wanted.find('-');
    if (dash == std::string::npos || wanted.find_first_not_of("0123456789-") != std::string::npos ||
        wanted.find('-', dash + 1) != std::string::npos)
        return std::nullopt;
    // Takes at most 18 digits, which fit in 64 bits, so stoull cannot overflow. An empty side is
    // absent, and "bytes=-" with both sides empty gives nothing.
    auto number = [](const std::string& digits) -> std::optional<uint64_t> {
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        return std::stoull(digits);
    };
    auto first = number(wanted.substr(0, dash));
    auto last = number(wanted.substr(dash + 1));
    Range r;
    if (!first) {
        if (!last) return std::nullopt;
        if (*last == 0 || size == 0) return Range{};  // unsatisfiable
        // The last n bytes: with size 1000, "-200" gives start 800 and length 200, while "-5000"
        // is cut to the whole file.
        r.length = std::min(*last, size);
        r.start = size - r.length;
    } else {
        if (last && *last < *first) return std::nullopt;
        if (*first >= size) return Range{};
        // Both ends are inclusive, hence the + 1 below: with size 1000, "900-2000" ends at 999 and
        // has length 100. The check above has ruled out size 0, so size - 1 cannot wrap.
        uint64_t end = last ? std::min(*last, size - 1) : size - 1;
        r.start = *first;
        r.length = end - *first + 1;
    }
    r.satisfiable = true;
    return r;
}

std::vector<std::pair<std::string, std::string>> FolderSchemeHandler::headers(uint64_t length,
                                                                              const std::string& extension) {
    return {
        {"Content-Type", mime(extension)},
        {"Content-Length", std::to_string(length)},
        {"Cache-Control", "no-cache"},
    };
}

void FolderSchemeHandler::answer(platform::SchemeTask& task, const base::Bytes& bytes,
                                 const std::string& extension) {
    if (!task.respond(200, headers(bytes.size(), extension), bytes)) task.fail(platform::UrlError::BadServerResponse);
}

void FolderSchemeHandler::answer(platform::SchemeTask& task, base::OpenFile file, const std::string& extension) {
    uint64_t size = file.size();
    // Media elements ask for byte ranges and play and seek only when they get them.
    auto r = range(task.requestHeader("Range"), size);
    bool ok;
    if (!r) {
        ok = task.respond(200, headers(size, extension), std::move(file), 0, size);
    } else if (!r->satisfiable) {
        auto h = headers(0, extension);
        h.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        ok = task.respond(416, h, base::Bytes());
    } else {
        auto h = headers(r->length, extension);
        // Content-Range names the last byte, not the length: start 800 and length 200 of 1000 give
        // "bytes 800-999/1000".
        h.emplace_back("Content-Range", "bytes " + std::to_string(r->start) + "-" +
                                            std::to_string(r->start + r->length - 1) + "/" + std::to_string(size));
        ok = task.respond(206, h, std::move(file), r->start, r->length);
    }
    if (!ok) task.fail(platform::UrlError::BadServerResponse);
}

void FolderSchemeHandler::start(std::shared_ptr<platform::SchemeTask> task) {
    auto url = task->url();
    if (!url) {
        task->fail(platform::UrlError::BadURL);
        return;
    }
    std::string path = urlPath(*url);
    if (path.empty() || path == "/") path = "/index.html";
    // A URL without a hierarchical path ("kivo:index.html") still names a file from the root.
    if (path.front() != '/') path.insert(0, 1, '/');
    std::string relative = path.substr(1);

    // Appended as text: a relative path that starts with "/" must not replace the root.
    auto file = standardized(root_.native() + "/" + relative);
    const std::string& rootText = root_.native();
    const std::string& fileText = file.native();
    // A shared prefix is not enough: with root "/srv/www", "/srv/www2/a" must fail, so the next
    // character has to be "/". A root of "/" already ends in one and needs its own case. The test
    // follows decoding and the resolving of "..", so "/%2e%2e/x" is judged by where it leads.
    bool inside = fileText == rootText ||
                  (fileText.size() > rootText.size() && fileText.compare(0, rootText.size(), rootText) == 0 &&
                   (fileText[rootText.size()] == '/' || rootText == "/"));
    // A NUL would cut the path short when the file is opened.
    if (!inside || relative.find('\0') != std::string::npos) {
        task->fail(platform::UrlError::FileDoesNotExist);
        return;
    }

    std::string extension = extensionOf(fileText);
    if (relative == "index.html") {
        // The active page takes precedence over an index.html on disk; without one, the lookup
        // goes on to the file.
        if (auto page = pages::PageStore::activePage(root_)) {
            answer(*task, *page, extension);
            return;
        }
    }
    // Served as a stream of the open file, not a mapping: the folder holds large model
    // files that may be replaced while they are read, and memory stays flat.
    if (auto open = base::OpenFile::open(file)) {
        answer(*task, std::move(*open), extension);
        return;
    }

    uint64_t id = task->identity();
    // Registered before the store is asked, because a callback run during that call must find the
    // id.
    tasks_.insert(id);
    std::weak_ptr<FolderSchemeHandler> weak = weak_from_this();
    pages::PageStore::extra(relative, [weak, task, id, extension](std::optional<base::Bytes> bytes) {
        auto self = weak.lock();
        // remove both checks and claims the id: it fails once stop has taken it, and then the task
        // must not be answered. The weak pointer keeps a pending lookup from extending the
        // handler's life.
        if (!self || !self->tasks_.remove(id)) return;
        if (bytes)
            answer(*task, *bytes, extension);
        else
            task->fail(platform::UrlError::FileDoesNotExist);
    });
}

// Matters only for requests waiting on the store; the others never enter tasks_.
void FolderSchemeHandler::stop(const platform::SchemeTask& task) { tasks_.remove(task.identity()); }

}  // namespace wenmar::pagehost
