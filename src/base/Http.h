#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wenmar::base {

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", or any other verb
    std::string url;
    // Sent exactly as given, in order; nothing else is added (no Accept, no Content-Type).
    // A field that names itself twice keeps its last value.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent for every method but GET
    // Idle time-out in seconds: the longest wait for a connection or for more data.
    // Without one, the client's own.
    std::optional<double> timeout;
    // The longest the whole transfer may take, in seconds. Without one, the client's own.
    std::optional<double> totalTimeout;
    // Bytes a second: when set, the whole transfer may take the idle time-out plus the
    // answer's length at this rate, its length being what it declares, else maxBody
    // (whichever is less); totalTimeout then only counts when neither is known. A slow
    // link that keeps moving finishes; one that stalls still meets the idle time-out.
    std::optional<double> minRate;
    // The most body bytes taken: a longer answer ends the transfer with an error as soon
    // as it passes this, so it never grows in memory beyond it.
    std::optional<size_t> maxBody;
    // Redirects: none is followed, or only those to HTTPS addresses.
    enum class Redirects { None, HttpsOnly };
    Redirects redirects = Redirects::None;
    // When set, the body goes to this file as it arrives (created or emptied, mode 0600)
    // and the response's body stays empty. After a transport error the file is gone;
    // otherwise it holds the whole body, synced, and is the caller's to keep or remove.
    std::filesystem::path bodyFile;
    // When set, the request takes part in the cookie engine of this file, as a browser
    // would: cookies of earlier answers go out with it and those its answer sets are
    // kept. Requests naming the same file share one engine; the lasting cookies are
    // saved there (mode 0600) and read back by the next run. Without one, no cookie
    // is kept or sent but those in headers.
    std::filesystem::path cookieJar;
    // Told each header line of every response, in order, on the client's queue: a field
    // as its name and value (trimmed), a status line, which begins a response, with an
    // empty name and the line as the value.
    std::function<void(const std::string& name, const std::string& value)> onHeader;
};

struct HttpError {
    enum class Kind { TimedOut, TooLarge, Failed };  // TooLarge: the answer passed maxBody
    Kind kind = Kind::Failed;
    std::string description;  // the transport's own words
};

struct HttpResponse {
    int status = 0;     // the HTTP status; 0 when no response came
    std::string body;   // the bytes that came, as they came
    std::optional<HttpError> error;
};

// The HTTP client of the run: one session, ephemeral (no cache, no credentials, no
// cookies but for requests that name a cookie jar), connections kept alive between
// requests. Transfers
// run on one worker thread, the client's queue, which also runs every completion.
// Redirects are not followed unless a request allows them: by default a request goes to
// the address it names and nowhere else.
class Http {
public:
    struct Options {
        // The CA certificates to trust; empty means the setting WENMAR_CA_BUNDLE when
        // present, else the system's.
        std::filesystem::path caBundle;
        double requestTimeout = 45;   // idle time-out for requests without their own
        double resourceTimeout = 55;  // the longest a whole transfer may take
    };
    using Completion = std::function<void(HttpResponse)>;

    Http();
    explicit Http(Options options);
    virtual ~Http();  // ends the worker; transfers still running are dropped unanswered
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    // Starts the request; the completion runs later on the client's queue. The worker
    // starts with the first request.
    virtual void send(HttpRequest request, Completion completion);
    // Whether the caller runs on the client's queue.
    bool isCurrent() const;

private:
    struct Worker;
    Options options_;
    mutable std::mutex workerMu_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace wenmar::base
