#include "base/Http.h"

#include "base/Files.h"

#include "base/CurlLibrary.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace wenmar::base {
namespace {

// Only reached once the library is in: every request starts at send(), which checks it.
const CurlLibrary& curl() { return *curlLibrary(); }

struct EasyFree {
    void operator()(CURL* e) const { curl().easy_cleanup(e); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
struct ShareFree {
    void operator()(CURLSH* s) const { curl().share_cleanup(s); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;
using Share = std::unique_ptr<CURLSH, ShareFree>;

// A file descriptor closed with its owner.
struct FileHandle {
    int fd = -1;
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// One cookie engine, kept in memory and saved to its file; worker thread only.
struct CookieJar {
    Share share;
    std::string saved;  // what the file was last given
};


bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A field name is an HTTP token; anything else could not be sent as one field.
bool isToken(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

// A value with a line break or NUL would end the field and start another.
bool isFieldValue(const std::string& value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; }

// curl reads 0 as its default or no limit, so a tiny positive time is lifted to 1: 0.0004 seconds
// rounds to 0 and becomes 1 ms.
long millis(double seconds) { return seconds > 0 ? std::max(1L, std::lround(seconds * 1000)) : 0L; }

struct Job {
    Easy easy;
    List headers;
    std::string body;
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
    Http::Completion completion;
    std::optional<size_t> maxBody;
    size_t received = 0;
    bool tooLarge = false;
    std::function<void(const std::string&, const std::string&)> onHeader;
    std::filesystem::path bodyFile;
    FileHandle file;
    bool writeFailed = false;
    CookieJar* jar = nullptr;
    std::filesystem::path jarFile;
    // The bound of the whole transfer from its length (see HttpRequest::minRate).
    double minRate = 0;
    double idle = 0;
    double fallbackTotal = 0;
    std::chrono::steady_clock::time_point started;
    bool overTime = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    size_t n = size * count;
    // Returning less than was given ends the transfer with a write error.
    if (job->maxBody && job->received + n > *job->maxBody) {
        job->tooLarge = true;
        return 0;
    }
    if (job->file.fd >= 0) {
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(job->file.fd, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                job->writeFailed = true;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    } else {
        job->response.body.append(data, n);
    }
    job->received += n;
    return n;
}

// Ends a transfer that takes longer than its length allows at the request's rate.
int progress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<Job*>(user);
    double length = -1;
    if (dltotal > 0) length = static_cast<double>(dltotal);
    if (job->maxBody && (length < 0 || static_cast<double>(*job->maxBody) < length))
        length = static_cast<double>(*job->maxBody);
    double bound = length >= 0 ? job->idle + length / job->minRate : job->fallbackTotal;
    if (bound <= 0) return 0;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - job->started).count();
    if (elapsed <= bound) return 0;
    job->overTime = true;
    return 1;
}

std::string trimmedField(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// One header line at a time, for a request that asked to hear them.
size_t headerLine(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    std::string_view line(data, size * count);
    // "HTTP/1.1 200 OK" is passed on whole under an empty name. A field is split at its first
    // colon, so colons in the value survive; the blank line that ends the headers has none and is
    // skipped.
    if (line.substr(0, 5) == "HTTP/") {
        job->onHeader("", trimmedField(line));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        job->onHeader(std::string(line.substr(0, colon)), trimmedField(line.substr(colon + 1)));
    }
    return size * count;
}

// The header lines to send: the caller's fields, the last value of each name kept (in
// the place of its last naming), and curl's own defaults switched off.
curl_slist* headerList(const HttpRequest& request, bool get) {
    std::vector<const std::pair<std::string, std::string>*> fields;
    fields.reserve(request.headers.size());
    for (const auto& field : request.headers) {
        if (!isToken(field.first) || !isFieldValue(field.second)) continue;
        auto it = std::find_if(fields.begin(), fields.end(), [&](const auto* f) { return sameName(f->first, field.first); });
        if (it != fields.end()) fields.erase(it);
        fields.push_back(&field);
    }
    auto given = [&](std::string_view name) {
        return std::any_of(fields.begin(), fields.end(), [&](const auto* f) { return sameName(f->first, name); });
    };
    curl_slist* list = nullptr;
    auto append = [&](const char* line) {
        if (curl_slist* grown = curl().slist_append(list, line)) list = grown;
    };
    if (!given("accept")) append("Accept:");
    if (!get && !given("content-type")) append("Content-Type:");
    if (!get && !given("expect")) append("Expect:");
    std::string line;
    for (const auto* f : fields) {
        line.assign(f->first);
        if (f->second.empty()) {
            line += ';';  // curl's way of sending a field with no value
        } else {
            line += ": ";
            line += f->second;
        }
        append(line.c_str());
    }
    return list;
}

// Sets every option of the transfer on a handle fresh from curl_easy_init or
// curl_easy_reset, so nothing of an earlier request carries over. False when the
// body's file cannot be opened.
bool configure(Job& job, HttpRequest& request, const Http::Options& options) {
    CURL* e = job.easy.get();
    curl().easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (request.redirects == HttpRequest::Redirects::HttpsOnly) {
        curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl().easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
    } else {
        curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, job.errorText);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, &job);
    if (request.onHeader) {
        job.onHeader = std::move(request.onHeader);
        curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, headerLine);
        curl().easy_setopt(e, CURLOPT_HEADERDATA, &job);
    }
    job.maxBody = request.maxBody;
    // A declared length over the bound is refused before any of the body comes.
    if (request.maxBody)
        curl().easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<size_t>(
                                                           *request.maxBody, static_cast<size_t>(INT64_MAX))));
    if (!options.caBundle.empty()) curl().easy_setopt(e, CURLOPT_CAINFO, options.caBundle.c_str());

    double idle = request.timeout.value_or(options.requestTimeout);
    if (idle > 0) {
        curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millis(idle));
        curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, std::lround(idle)));
    }
    double total = request.totalTimeout.value_or(options.resourceTimeout);
    if (request.minRate && *request.minRate > 0) {
        job.minRate = *request.minRate;
        job.idle = std::max(0.0, idle);
        job.fallbackTotal = total;
        job.started = std::chrono::steady_clock::now();
        curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress);
        curl().easy_setopt(e, CURLOPT_XFERINFODATA, &job);
        curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    } else if (total > 0) {
        curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, millis(total));
    }
    if (job.jar) {
        curl().easy_setopt(e, CURLOPT_SHARE, job.jar->share.get());
        curl().easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the engine on, no file read per request
    }

    bool get = request.method == "GET";
    if (get) {
        curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        job.body = std::move(request.body);
        curl().easy_setopt(e, CURLOPT_POST, 1L);
        curl().easy_setopt(e, CURLOPT_POSTFIELDS, job.body.data());
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
        if (request.method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    job.headers.reset(headerList(request, get));
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, job.headers.get());

    if (!request.bodyFile.empty()) {
        job.bodyFile = request.bodyFile;
        job.file.fd = ::open(job.bodyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (job.file.fd < 0) return false;
    }
    return true;
}

void complete(Job& job, CURLcode code) {
    long status = 0;
    curl().easy_getinfo(job.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    job.response.status = static_cast<int>(status);
    if (code == CURLE_OK && job.file.fd >= 0 && ::fsync(job.file.fd) != 0) {
        job.writeFailed = true;
        code = CURLE_WRITE_ERROR;
    }
    job.file.reset();
    if (code != CURLE_OK) {
        HttpError error;
        error.kind = code == CURLE_OPERATION_TIMEDOUT || job.overTime ? HttpError::Kind::TimedOut
                     : job.tooLarge || code == CURLE_FILESIZE_EXCEEDED ? HttpError::Kind::TooLarge
                                                                       : HttpError::Kind::Failed;
        error.description = job.tooLarge      ? "the answer is longer than allowed"
                            : job.overTime    ? "the transfer took longer than its length allows"
                            : job.writeFailed ? "the body could not be written to its file"
                            : job.errorText[0] ? job.errorText
                                               : curl().easy_strerror(code);
        while (!error.description.empty() && error.description.back() == '\n') error.description.pop_back();
        job.response.error = std::move(error);
        if (!job.bodyFile.empty()) ::unlink(job.bodyFile.c_str());
    }
}

// The lasting cookies of the engine in the cookie-file format; those of the session
// end with the run, as a browser's do.
std::string lastingCookies(CURL* easy) {
    curl_slist* list = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return {};
    List owned(list);
    std::string text = "# Netscape HTTP Cookie File\n";
    for (curl_slist* l = list; l; l = l->next) {
        std::string_view line(l->data);
        // domain, subdomains, path, secure, expiry, name, value: an expiry of 0 is a session's.
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string_view::npos; ++field) {
            at = line.find('\t', at);
            if (at != std::string_view::npos) ++at;
        }
        if (at == std::string_view::npos || line.substr(at, 2) == "0\t") continue;
        text.append(line);
        text += '\n';
    }
    return text;
}

// The most of a cookie file read back: a browser's store for one service is far smaller.
constexpr size_t kCookieFileLimit = 1024 * 1024;

struct Pending {
    HttpRequest request;
    Http::Completion completion;
};

// Handles kept for the next requests, reset: a new one costs far more than a reset.
constexpr size_t kSpareHandles = 4;

}  // namespace

struct Http::Worker {
    const Options& options;
    std::unique_ptr<CURLM, MultiFree> multi{curl().multi_init()};
    std::mutex mu;
    std::vector<Pending> incoming;
    bool stopping = false;
    // Worker thread only.
    std::map<CURL*, std::unique_ptr<Job>> running;
    std::vector<Easy> spare;
    std::map<std::filesystem::path, CookieJar> jars;
    std::atomic<std::thread::id> id;
    std::thread thread;

    explicit Worker(const Options& o) : options(o) {
        thread = std::thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), "wenmar.http");
    }

    ~Worker() {
        {
            std::lock_guard lock(mu);
            stopping = true;
        }
        curl().multi_wakeup(multi.get());
        thread.join();
        for (auto& [easy, job] : running) curl().multi_remove_handle(multi.get(), easy);
        running.clear();
        spare.clear();
        jars.clear();
    }

    // The engine of a cookie file, made and filled from the file at its first use.
    CookieJar* jar(const std::filesystem::path& file) {
        if (auto it = jars.find(file); it != jars.end()) return &it->second;
        CookieJar j;
        j.share.reset(curl().share_init());
        if (!j.share) return nullptr;
        curl().share_setopt(j.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (!ec && size <= kCookieFileLimit) {
            // curl's own reading of its file format, into the shared store at once.
            Easy loader(curl().easy_init());
            if (loader) {
                curl().easy_setopt(loader.get(), CURLOPT_SHARE, j.share.get());
                curl().easy_setopt(loader.get(), CURLOPT_COOKIEFILE, file.c_str());
                curl().easy_setopt(loader.get(), CURLOPT_COOKIELIST, "RELOAD");
                j.saved = lastingCookies(loader.get());
            }
        }
        return &jars.emplace(file, std::move(j)).first->second;
    }

    void save(CookieJar& j, const std::filesystem::path& file, CURL* easy) {
        std::string text = lastingCookies(easy);
        if (text == j.saved) return;
        makeFolders(file.parent_path(), 0700);
        if (atomicWrite(file, text, 0600)) j.saved = std::move(text);
    }

    void submit(Pending pending) {
        {
            std::lock_guard lock(mu);
            incoming.push_back(std::move(pending));
        }
        // curl's socket pair, not an eventfd: a socket write hints the scheduler to run
        // the worker where the caller, about to wait, runs, rather than waking another
        // CPU, which costs far more on a loaded machine.
        curl().multi_wakeup(multi.get());
    }

    void start(Pending& pending) {
        auto job = std::make_unique<Job>();
        job->completion = std::move(pending.completion);
        if (!spare.empty()) {
            job->easy = std::move(spare.back());
            spare.pop_back();
        } else {
            job->easy.reset(curl().easy_init());
        }
        if (!pending.request.cookieJar.empty()) {
            job->jarFile = pending.request.cookieJar;
            job->jar = jar(job->jarFile);
        }
        CURL* easy = job->easy.get();
        bool ready = easy && (job->jarFile.empty() || job->jar) && configure(*job, pending.request, options);
        if (!ready || curl().multi_add_handle(multi.get(), easy) != CURLM_OK) {
            job->file.reset();
            if (!job->bodyFile.empty()) ::unlink(job->bodyFile.c_str());
            job->response.error = HttpError{HttpError::Kind::Failed, "could not start the request"};
            if (job->completion) job->completion(std::move(job->response));
            return;
        }
        running.emplace(easy, std::move(job));
    }

    void finish(CURL* easy, CURLcode code) {
        auto it = running.find(easy);
        if (it == running.end()) return;
        auto job = std::move(it->second);
        running.erase(it);
        complete(*job, code);
        // The answer goes out first; the handle is tidied while the caller reads it.
        if (job->completion) job->completion(std::move(job->response));
        curl().multi_remove_handle(multi.get(), easy);
        if (job->jar) {
            save(*job->jar, job->jarFile, easy);
            // A handle that held an engine is not used again: nothing of it may reach a
            // request without one.
            return;
        }
        if (spare.size() < kSpareHandles) {
            curl().easy_reset(easy);
            spare.push_back(std::move(job->easy));
        }
    }

    void run() {
        id = std::this_thread::get_id();
        std::vector<Pending> fresh;
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (stopping) return;
                fresh.swap(incoming);
            }
            for (auto& pending : fresh) start(pending);
            fresh.clear();
            int active = 0;
            curl().multi_perform(multi.get(), &active);
            int left = 0;
            while (CURLMsg* msg = curl().multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
            curl().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }
};

Http::Http() : Http(Options{}) {}

Http::Http(Options options) : options_(std::move(options)) {
    // An explicit bundle wins over the environment, and an empty variable counts as unset.
    if (options_.caBundle.empty())
        if (const char* env = std::getenv("WENMAR_CA_BUNDLE"); env && *env) options_.caBundle = env;
}

Http::~Http() = default;

void Http::send(HttpRequest request, Completion completion) {
    if (!curlLibrary()) {
        // No transport at all: answered as a failed transfer, off the caller's thread.
        std::thread([completion = std::move(completion)] {
            HttpResponse response;
            response.error = HttpError{HttpError::Kind::Failed, "libcurl cannot be loaded"};
            if (completion) completion(std::move(response));
        }).detach();
        return;
    }
    Worker* worker;
    {
        std::lock_guard lock(workerMu_);
        if (!worker_) worker_ = std::make_unique<Worker>(options_);
        worker = worker_.get();
    }
    worker->submit(Pending{std::move(request), std::move(completion)});
}

bool Http::isCurrent() const {
    std::lock_guard lock(workerMu_);
    // False before the first request, when there is no worker yet.
    return worker_ && worker_->id.load() == std::this_thread::get_id();
}

}  // namespace wenmar::base
