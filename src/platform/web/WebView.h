#pragma once
#include "base/Bytes.h"
#include "base/Files.h"
#include "base/Json.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wenmar::platform {

// The URL-loading error codes that a scheme task can fail with.
enum class UrlError : int {
    BadURL = -1000,
    BadServerResponse = -1011,
    FileDoesNotExist = -1100,
};

// One request of the page to a custom scheme. Answered once, on the main thread.
class SchemeTask {
public:
    virtual ~SchemeTask() = default;
    // Stable for the task's life; a new task never reuses a live task's identity.
    virtual uint64_t identity() const = 0;
    virtual std::optional<std::string> url() const = 0;
    // A header of the request (the first of that name), or nothing.
    virtual std::optional<std::string> requestHeader(const std::string& name) const {
        (void)name;
        return std::nullopt;
    }
    // Sends the response head, the body in one piece and finishes. False when the
    // platform could not make the response (nothing was sent then).
    virtual bool respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                         const base::Bytes& body) = 0;
    // The same with the body read from the file as the page takes it, a small buffer
    // at a time: exactly length bytes from offset. A file cut short meanwhile ends the
    // load with an error; one that grew is read no further than length. By default the
    // bytes are read first and sent as one piece.
    virtual bool respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                         base::OpenFile body, uint64_t offset, uint64_t length) {
        auto bytes = body.readRange(offset, length);
        if (bytes.size() < length) {
            fail(UrlError::BadServerResponse);
            return true;
        }
        return respond(status, headers, bytes);
    }
    virtual void fail(UrlError error) = 0;
};

class SchemeHandler {
public:
    virtual ~SchemeHandler() = default;
    virtual void start(std::shared_ptr<SchemeTask> task) = 0;
    virtual void stop(const SchemeTask& task) = 0;
};

// The result of a script evaluation: a value (number, text, boolean; null for
// undefined) or the script's error.
struct ScriptResult {
    std::optional<base::Json> value;
    std::string error;
    bool ok() const { return value.has_value(); }
    bool isText() const { return value && value->is_string(); }
};

using ChannelHandler = std::function<void(const base::Json& body)>;
using ScriptCompletion = std::function<void(const ScriptResult&)>;

// What a web view is made with, in the order it is given.
struct WebViewConfiguration {
    std::vector<std::pair<std::string, std::shared_ptr<SchemeHandler>>> schemes;
    std::vector<std::pair<std::string, ChannelHandler>> channels;
    // The page's origin ("kivo://app"). Only the top document of this origin reaches a
    // channel, and the main frame never leaves it: an https address goes to
    // `openExternal` instead, any other is refused. Empty: no frame reaches a channel.
    std::string pageOrigin;
    std::function<void(const std::string& url)> openExternal;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Replaces every user script with one injected at document start in the main frame.
    virtual void setDocumentStartScript(const std::string& source) = 0;
    virtual void evaluate(const std::string& script, ScriptCompletion completion = nullptr) = 0;
    // Loads the URL with a time-out; false when the URL cannot be made.
    virtual bool load(const std::string& url, double timeoutSeconds) = 0;
    virtual void reload() = 0;
    virtual void setDrawsBackground(bool draws) = 0;
    virtual bool drawsBackground() const = 0;
    virtual void setInspectable(bool inspectable) = 0;
    virtual void setFrame(const Rect& frame) = 0;
};

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    virtual std::shared_ptr<WebView> makeWebView(const Rect& frame, WebViewConfiguration config) = 0;
};

}  // namespace wenmar::platform
