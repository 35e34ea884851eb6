/*
 * Performs HTTP transfers with libcurl's multi interface on one worker thread. send() turns a
 * request into a Job on the caller's thread and queues it; the worker adds it to the multi handle,
 * drives all transfers together and hands each finished response to its completion. The queue and
 * the stop flag are shared under the worker's mutex, while the running transfers belong to the
 * worker thread until it is joined. A completion that blocks therefore holds up every other
 * transfer.
 */
#include "base/Http.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace wenmar::base {
namespace {

struct EasyFree {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// call_once keeps concurrent first requests from initialising curl twice.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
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
bool isFieldValue(const std::string& value) { return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

// curl reads 0 as its default or no limit, so a tiny positive time is lifted to 1: 0.0004 seconds
// rounds to 0 and becomes 1 ms.
long millis(double seconds) { return seconds > 0 ? std::max(1L, std::lround(seconds * 1000)) : 0L; }

// Holds all that curl points into during a transfer: the body, the header list, the error buffer
// and the job itself as callback data. It must keep its address, so only the unique_ptr is moved.
struct Job {
    Easy easy;
    List headers;
    std::string body;
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
    Http::Completion completion;
    std::optional<size_t> maxBody;
    bool tooLarge = false;
    std::function<void(const std::string&, const std::string&)> onHeader;
};

// Appends one piece of the body. With a bound of 100 and 90 bytes held, 10 more are taken, but 20
// are refused whole and the 90 stay.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    size_t n = size * count;
    // Returning less than was given ends the transfer with a write error.
    if (job->maxBody && job->response.body.size() + n > *job->maxBody) {
        job->tooLarge = true;
        return 0;
    }
    job->response.body.append(data, n);
    return n;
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

std::unique_ptr<Job> makeJob(const HttpRequest& request, const Http::Options& options, Http::Completion completion) {
    auto job = std::make_unique<Job>();
    job->completion = std::move(completion);
    job->easy.reset(curl_easy_init());
    CURL* e = job->easy.get();
    // A job without a handle is still returned, so that the worker can answer it with an error.
    if (!e) return job;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for time-outs, which do not mix with threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (request.redirects == HttpRequest::Redirects::HttpsOnly) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
    } else {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
    if (request.onHeader) {
        job->onHeader = request.onHeader;
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, headerLine);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get());
    }
    job->maxBody = request.maxBody;
    // A declared length over the bound is refused before any of the body comes.
    if (request.maxBody)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<size_t>(
                                                           *request.maxBody, static_cast<size_t>(INT64_MAX))));
    if (!options.caBundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.caBundle.c_str());

    double idle = request.timeout.value_or(options.requestTimeout);
    if (idle > 0) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millis(idle));
        // Less than 1 byte per second for the idle time ends the transfer. This limit counts whole
        // seconds: an idle time of 0.4 gives 400 ms to connect but 1 second here.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, std::lround(idle)));
    }
    double total = request.totalTimeout.value_or(options.resourceTimeout);
    if (total > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, millis(total));

    bool get = request.method == "GET";
    if (get) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        // curl does not copy POSTFIELDS, and the request is gone before the transfer ends, so the
        // job keeps its own body.
        job->body = request.body;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, job->body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job->body.size()));
        // Other verbs, such as PUT, use the POST machinery to send the body and only replace the
        // verb.
        if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // Last value wins per field, compared without case.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [name, value] : request.headers) {
        // An unsendable field is left out and the request still goes ahead.
        if (!isToken(name) || !isFieldValue(value)) continue;
        auto key = lower(name);
        auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return lower(f.first) == key; });
        // The later field also takes the later place: A:1, B:2, a:3 goes out as B:2, a:3.
        if (it != fields.end()) fields.erase(it);
        fields.emplace_back(name, value);
    }
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        // On failure curl returns null and leaves the list as it was, so the old head must not be
        // overwritten.
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    // Names are compared in lower case, so pass name in lower case.
    auto given = [&](const char* name) {
        return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return lower(f.first) == name; });
    };
    // curl's own defaults are switched off: only what the caller names goes out.
    if (!given("accept")) append("Accept:");
    if (!get && !given("content-type")) append("Content-Type:");
    if (!get && !given("expect")) append("Expect:");
    // For curl "Name:" removes a header, while "Name;" sends it with an empty value.
    for (const auto& [name, value] : fields) append(value.empty() ? name + ";" : name + ": " + value);
    // curl keeps only the pointer, so the list has to live as long as the job.
    job->headers.reset(list);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    return job;
}

// Fills in status and error after a transfer. An error does not clear the rest: a transfer cut off
// midway keeps its status and the body received so far.
void complete(Job& job, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(job.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    job.response.status = static_cast<int>(status);
    if (code != CURLE_OK) {
        HttpError error;
        error.kind = code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::TimedOut : HttpError::Kind::Failed;
        // A refusal by collect() reaches curl as a plain write error, so tooLarge supplies the
        // real reason. Otherwise the transfer's own message is preferred to the general text for
        // the code.
        error.description = job.tooLarge ? "the answer is longer than allowed"
                            : job.errorText[0] ? job.errorText : curl_easy_strerror(code);
        while (!error.description.empty() && error.description.back() == '\n') error.description.pop_back();
        job.response.error = std::move(error);
    }
}

}  // namespace

struct Http::Worker {
    std::unique_ptr<CURLM, MultiFree> multi{curl_multi_init()};
    std::mutex mu;
    std::deque<std::unique_ptr<Job>> incoming;
    bool stopping = false;
    std::map<CURL*, std::unique_ptr<Job>> running;
    // Atomic because isCurrent() reads it from other threads while run() sets it.
    std::atomic<std::thread::id> id;
    std::thread thread;

    Worker() {
        thread = std::thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), "wenmar.http");
    }

    ~Worker() {
        {
            std::lock_guard lock(mu);
            stopping = true;
        }
        // Cuts the poll short, so the join need not wait out its full second.
        curl_multi_wakeup(multi.get());
        thread.join();
        // Handles leave the multi handle before clear() frees them; multi itself, declared first,
        // is destroyed last.
        for (auto& [easy, job] : running) curl_multi_remove_handle(multi.get(), easy);
        running.clear();
    }

    void submit(std::unique_ptr<Job> job) {
        {
            std::lock_guard lock(mu);
            incoming.push_back(std::move(job));
        }
        curl_multi_wakeup(multi.get());
    }

    void run() {
        id = std::this_thread::get_id();
        for (;;) {
            std::deque<std::unique_ptr<Job>> fresh;
            {
                std::lock_guard lock(mu);
                if (stopping) return;
                // Taking the whole queue at once frees the lock before any completion runs, so a
                // completion may call send() without deadlock.
                fresh.swap(incoming);
            }
            for (auto& job : fresh) {
                CURL* easy = job->easy.get();
                if (!easy || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
                    job->response.error = HttpError{HttpError::Kind::Failed, "could not start the request"};
                    if (job->completion) job->completion(std::move(job->response));
                    continue;
                }
                running.emplace(easy, std::move(job));
            }
            int active = 0;
            curl_multi_perform(multi.get(), &active);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                // Copied now because msg is no longer valid once the handle is removed.
                CURLcode code = msg->data.result;
                auto it = running.find(easy);
                if (it == running.end()) continue;
                // Taken out of the map first; the job then lives until its completion has
                // returned.
                auto job = std::move(it->second);
                running.erase(it);
                curl_multi_remove_handle(multi.get(), easy);
                complete(*job, code);
                if (job->completion) job->completion(std::move(job->response));
            }
            // A wakeup sent before this call makes it return at once, so a job queued since the
            // swap does not wait.
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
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
    globalInit();
    Worker* worker;
    {
        std::lock_guard lock(workerMu_);
        if (!worker_) worker_ = std::make_unique<Worker>();
        // The worker is never replaced once made, so the pointer stays good after the lock is
        // released, for as long as this client lives.
        worker = worker_.get();
    }
    worker->submit(makeJob(request, options_, std::move(completion)));
}

bool Http::isCurrent() const {
    std::lock_guard lock(workerMu_);
    // False before the first request, when there is no worker yet.
    return worker_ && worker_->id.load() == std::this_thread::get_id();
}

}  // namespace wenmar::base
