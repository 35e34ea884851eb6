/*
 * Answers a web view's requests from one root folder. start turns the URL into a path, checks that
 * the normalized result lies under root_, then tries the page store's active page (for
 * index.html), the file on disk, and last the page store's extra, which replies through a
 * callback. tasks_ holds the identities waiting for that callback; whoever removes an identity
 * first, stop or the callback, settles whether the task is still answered.
 */
#include "pagehost/FolderSchemeHandler.h"

#include "base/Files.h"
#include "pages/PageStore.h"

#include <algorithm>
#include <cctype>

namespace wenmar::pagehost {
namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape that is cut short or has a non-hex digit is kept as it stands. Decoding is a
        // single pass: "%252e" becomes "%2e", not ".".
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
    // lexically_normal keeps a trailing separator. It is dropped because the prefix check in start
    // expects the "/" to come right after the root's text.
    auto s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string extensionOf(const std::string& relative) {
    auto ext = std::filesystem::path(relative).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}
}  // namespace

// start calls weak_from_this, which needs the object to be owned by a shared_ptr; the private
// constructor makes this the way to get one.
std::shared_ptr<FolderSchemeHandler> FolderSchemeHandler::make(const std::filesystem::path& root) {
    return std::shared_ptr<FolderSchemeHandler>(new FolderSchemeHandler(root));
}

// Made absolute once, so a later change of working directory does not move the root.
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
    // Decoded only after the query and fragment are cut off, so an escaped "?" or "#" (%3F, %23)
    // stays part of the file name.
    return percentDecode(raw);
}

std::string FolderSchemeHandler::mime(const std::string& extension) {
    std::string e = extension;
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e == "html") return "text/html; charset=utf-8";
    if (e == "js") return "text/javascript; charset=utf-8";
    if (e == "json") return "application/json";
    if (e == "png") return "image/png";
    if (e == "webp") return "image/webp";
    if (e == "jpg" || e == "jpeg") return "image/jpeg";
    if (e == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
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
    // The headers are built first because the next call moves the file away, and its size must be
    // read before that.
    auto h = headers(file.size(), extension);
    if (!task.respond(200, h, std::move(file))) task.fail(platform::UrlError::BadServerResponse);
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
    // The comparison works on normalized text and needs a separator after the root. With root
    // "/srv/page", the path "/../page2/x" becomes "/srv/page2/x": it shares the prefix, but the
    // next character is "2", so it is refused. The root "/" already ends in its separator and is
    // exempt from that test.
    const std::string& rootText = root_.native();
    const std::string& fileText = file.native();
    bool inside = fileText == rootText ||
                  (fileText.size() > rootText.size() && fileText.compare(0, rootText.size(), rootText) == 0 &&
                   (fileText[rootText.size()] == '/' || rootText == "/"));
    // A NUL would cut the path short when the file is opened.
    if (!inside || relative.find('\0') != std::string::npos) {
        task->fail(platform::UrlError::FileDoesNotExist);
        return;
    }

    std::string extension = extensionOf(fileText);
    // Without an active page, index.html falls through to the file on disk.
    if (relative == "index.html") {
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
    // Entered before extra is called, so that the callback finds the identity even if it runs
    // before extra returns.
    tasks_.insert(id);
    // The callback holds the handler weakly, so a pending lookup does not keep it alive; the task
    // itself is held strongly until the callback is gone.
    std::weak_ptr<FolderSchemeHandler> weak = weak_from_this();
    pages::PageStore::extra(relative, [weak, task, id, extension](std::optional<base::Bytes> bytes) {
        auto self = weak.lock();
        // A failed remove means stop came first, and the task must then get neither an answer nor
        // a failure.
        if (!self || !self->tasks_.remove(id)) return;
        if (bytes)
            answer(*task, *bytes, extension);
        else
            task->fail(platform::UrlError::FileDoesNotExist);
    });
}

// For a task that was already answered or never waited on the page store, the identity is absent
// and this does nothing.
void FolderSchemeHandler::stop(const platform::SchemeTask& task) { tasks_.remove(task.identity()); }

}  // namespace wenmar::pagehost
