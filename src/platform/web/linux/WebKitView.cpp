#include "platform/web/linux/WebKitView.h"

#include "platform/web/linux/PageMediaScript.h"
#include "platform/web/linux/RecorderElements.h"
#include "platform/web/linux/CaBundleTrust.h"
#include "platform/web/linux/FileInputStream.h"
#include "platform/web/linux/PageExtension.h"

#include <jsc/jsc.h>
#include <libsoup/soup.h>

#include <unistd.h>

#include <atomic>
#include <cmath>

namespace wenmar::platform::linux_ {
namespace {
GQuark urlErrorDomain() { return g_quark_from_static_string("NSURLErrorDomain"); }

// The switch has no default, so a compiler can point out a newly added UrlError value; the last
// return covers a number outside the enum.
const char* urlErrorText(UrlError e) {
    switch (e) {
        case UrlError::BadURL: return "bad URL";
        case UrlError::BadServerResponse: return "bad server response";
        case UrlError::FileDoesNotExist: return "file does not exist";
    }
    return "error";
}

// Shared by all views in the process: the first task gets 1, the next 2. The ids serve as keys of
// pending_.
std::atomic<uint64_t> nextTaskId{1};
}  // namespace

// One request of the page to a custom scheme, answered once.
class WebKitSchemeTask final : public SchemeTask {
public:
    WebKitSchemeTask(WebKitURISchemeRequest* request, std::shared_ptr<DeliveryWindow> window,
                     std::function<void(uint64_t)> done)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          window_(std::move(window)),
          id_(nextTaskId++),
          done_(std::move(done)) {}
    ~WebKitSchemeTask() override { g_object_unref(request_); }

    uint64_t identity() const override { return id_; }
    std::optional<std::string> url() const override {
        const char* u = webkit_uri_scheme_request_get_uri(request_);
        if (!u || !*u) return std::nullopt;
        return std::string(u);
    }
    bool respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 const base::Bytes& body) override {
        if (finished_) return true;
        // The body stays where it is (often a file mapping) until WebKit has read it.
        auto* keeper = new std::shared_ptr<const void>(body.keeper());
        GBytes* bytes = g_bytes_new_with_free_func(body.data() ? body.data() : reinterpret_cast<const uint8_t*>(""),
                                                   body.size(),
                                                   [](gpointer k) { delete static_cast<std::shared_ptr<const void>*>(k); },
                                                   keeper);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        return respondWith(status, headers, stream, static_cast<gint64>(body.size()));
    }
    bool respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 base::OpenFile body, uint64_t offset, uint64_t length) override {
        if (finished_) return true;
        if (lseek(body.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return false;
        // WebKit reads the stream as the page takes the body; the stream closes the file.
        GInputStream* stream = fileInputStreamNew(body.release(), length, window_);
        return respondWith(status, headers, stream, static_cast<gint64>(length));
    }
    std::optional<std::string> requestHeader(const std::string& name) const override {
        SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request_);
        const char* v = h ? soup_message_headers_get_one(h, name.c_str()) : nullptr;
        if (!v) return std::nullopt;
        return std::string(v);
    }
    void fail(UrlError error) override {
        if (finished_) return;
        GError* e = g_error_new_literal(urlErrorDomain(), static_cast<int>(error), urlErrorText(error));
        webkit_uri_scheme_request_finish_error(request_, e);
        g_error_free(e);
        finish();
    }

private:
    // Takes the stream.
    bool respondWith(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                     GInputStream* stream, gint64 size) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        if (!response) return false;
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) {
            soup_message_headers_append(h, name.c_str(), value.c_str());
            // With explicit headers WebKit takes the type from them only.
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
                webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
        webkit_uri_scheme_request_finish_with_response(request_, response);
        g_object_unref(response);
        finish();
        return true;
    }
    void finish() {
        finished_ = true;
        if (done_) done_(id_);
    }
    WebKitURISchemeRequest* request_;
    std::shared_ptr<DeliveryWindow> window_;
    uint64_t id_;
    std::function<void(uint64_t)> done_;
    bool finished_ = false;
};

std::shared_ptr<WebKitView> WebKitView::make(const Rect& frame, WebViewConfiguration config) {
    // setUp needs weak_from_this(), which gives an empty pointer until a shared_ptr owns the
    // object. That is why the work is not done in the constructor.
    auto v = std::shared_ptr<WebKitView>(new WebKitView());
    v->setUp(frame, std::move(config));
    return v;
}

void WebKitView::setUp(const Rect& frame, WebViewConfiguration config) {
    WebKitWebContext* context = webkit_web_context_get_default();
    // Without the web process module every frame of every origin would reach the
    // channels: then none is registered at all.
    if (!PageExtension::install(context, config.pageOrigin) && !config.channels.empty()) {
        g_printerr("wenmar: the page's web process module is missing; the page gets no channels\n");
        config.channels.clear();
    }
    pageOrigin_ = config.pageOrigin;
    openExternal_ = std::move(config.openExternal);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto& [scheme, handler] : config.schemes) {
        auto s = std::make_unique<Scheme>(Scheme{weak_from_this(), handler});
        // A scheme can be registered once per context; one web view serves the run.
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest, s.get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        schemes_[scheme] = std::move(s);
    }
    content_ = webkit_user_content_manager_new();
    for (auto& [name, handler] : config.channels) {
        auto c = std::make_unique<Channel>(Channel{this, std::move(handler)});
        std::string signal = "script-message-received::" + name;
        g_signal_connect(content_, signal.c_str(), G_CALLBACK(onScriptMessage), c.get());
        webkit_user_content_manager_register_script_message_handler(content_, name.c_str());
        channels_.push_back(std::move(c));
    }
    addRecorderElements();  // before the web process is spawned
    // The page's media may start without a gesture: its recorder's WebAudio track stays
    // suspended otherwise, and then nothing at all is recorded.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_ref_sink(view_);
    window_ = DeliveryWindow::make(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    if (!pageOrigin_.empty()) {
        g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        // A foreign load that failed leaves the page as it was, not an error page.
        g_signal_connect(view_, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer data) -> gboolean {
                             return !static_cast<WebKitView*>(data)->isPage(uri);
                         }),
                         this);
    }
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(trustFromCaBundle), nullptr);
    gtk_widget_set_size_request(GTK_WIDGET(view_), 1, 1);
    setFrame(frame);
}

WebKitView::~WebKitView() {
    // The timer and the load signal carry a raw pointer to this object and the channel signals one
    // to their Channel. All must be gone before the members are, as WebKit may hold the view or
    // the content manager longer than this object does.
    if (loadTimeout_) g_source_remove(loadTimeout_);
    g_signal_handlers_disconnect_by_data(view_, this);
    for (auto& c : channels_) g_signal_handlers_disconnect_by_data(content_, c.get());
    g_object_unref(view_);
    g_object_unref(content_);
}

void WebKitView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* c = static_cast<Channel*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    base::Json body;  // a body that is not JSON-able stays null and is ignored by handlers
    // Undefined has no JSON form, so the handler then receives null, as it does when the text
    // cannot be parsed.
    if (value && !jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            if (auto j = base::parseJson(text)) body = std::move(*j);
            g_free(text);
        }
    }
    c->handler(body);
}

void WebKitView::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* s = static_cast<Scheme*>(data);
    auto self = s->owner.lock();
    // Schemes belong to the whole web context; only the page's own view may use them.
    if (!self || webkit_uri_scheme_request_get_web_view(request) != self->view_) {
        GError* e = g_error_new_literal(urlErrorDomain(), int(UrlError::FileDoesNotExist), self ? "refused" : "gone");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    std::weak_ptr<WebKitView> weak = self;
    auto task = std::make_shared<WebKitSchemeTask>(request, self->window_, [weak](uint64_t id) {
        if (auto v = weak.lock()) v->pending_.erase(id);
    });
    self->pending_[task->identity()] = task;
    s->handler->start(task);
}

void WebKitView::stopPendingTasks() {
    // A new page load ends the old page's requests, as WebKit does when it stops them.
    auto pending = std::move(pending_);
    pending_.clear();
    // Works on a moved-out map: a handler that answers or starts tasks inside stop() changes
    // pending_, which would upset a loop over it. A task does not record its scheme, so the
    // handlers of all schemes are told, and a handler must accept a task it never started.
    for (auto& [id, weak] : pending)
        if (auto task = weak.lock())
            for (auto& [name, scheme] : schemes_) scheme->handler->stop(*task);
}

bool WebKitView::isPage(const char* uri) const {
    if (!uri || pageOrigin_.empty()) return false;
    size_t n = pageOrigin_.size();
    if (g_ascii_strncasecmp(uri, pageOrigin_.c_str(), n) != 0) return false;
    char next = uri[n];
    return next == '\0' || next == '/' || next == '?' || next == '#';
}

// WebKit does not say which frame a navigation is for (nor has the view's address
// changed when a page's own navigation starts), so navigations are sorted by scheme
// here, and a main-frame load that leaves the page is stopped at its answer: the first
// point where WebKit tells the main frame apart. Nothing of that answer reaches a page.
gboolean WebKitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // window.open and target=_blank open nothing.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (self->isPage(uri)) return FALSE;
            // What a frame may show; a main-frame load of any of these is stopped at its answer.
            char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
            std::string s = scheme ? scheme : "";
            g_free(scheme);
            for (char& c : s) c = g_ascii_tolower(c);
            bool framed = s == "https" || s == "http" || s == "data" || s == "blob" || s == "about" ||
                          self->schemes_.count(s);
            if (framed) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (self->isPage(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            if (self->openExternal_ && uri && g_ascii_strncasecmp(uri, "https:", 6) == 0) self->openExternal_(uri);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void WebKitView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->stopPendingTasks();
    // The time-out is the start page's own request's: once its response has come and
    // the load is committed, slow images or models of the page may take their time.
    if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) && self->loadTimeout_) {
        g_source_remove(self->loadTimeout_);
        self->loadTimeout_ = 0;
    }
}

void WebKitView::setDocumentStartScript(const std::string& source) {
    webkit_user_content_manager_remove_all_scripts(content_);
    const std::string all = pageOrigin_.empty() ? source : source + "\n" + pageMediaScript(pageOrigin_);
    WebKitUserScript* script =
        webkit_user_script_new(all.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
}

void WebKitView::evaluate(const std::string& script, ScriptCompletion completion) {
    // The C callback carries a single pointer, so the completion moves to the heap and is deleted
    // there after its call. The callback uses nothing of this object, so a result may arrive after
    // the WebKitView is gone.
    auto* box = completion ? new ScriptCompletion(std::move(completion)) : nullptr;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            ScriptResult result;
            if (value) {
                // Null and undefined both give a JSON null, which still counts as a value: ok() is
                // true, unlike after a script error.
                if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
                    result.value = nullptr;
                } else if (jsc_value_is_string(value)) {
                    char* s = jsc_value_to_string(value);
                    result.value = std::string(s ? s : "");
                    g_free(s);
                } else if (jsc_value_is_boolean(value)) {
                    result.value = static_cast<bool>(jsc_value_to_boolean(value));
                } else if (jsc_value_is_number(value)) {
                    // JavaScript has one number type, so a whole number such as 3 also arrives as
                    // the double 3.0.
                    result.value = jsc_value_to_double(value);
                } else if (char* json = jsc_value_to_json(value, 0)) {
                    result.value = base::parseJson(json).value_or(nullptr);
                    g_free(json);
                } else {
                    result.value = nullptr;
                }
                g_object_unref(value);
            } else {
                result.error = error && error->message ? error->message : "script error";
            }
            if (error) g_error_free(error);
            if (auto* c = static_cast<ScriptCompletion*>(data)) {
                (*c)(result);
                delete c;
            }
        },
        box);
}

bool WebKitView::load(const std::string& url, double timeoutSeconds) {
    // g_uri_is_valid accepts absolute URIs only, so a bare path such as "/index.html" is refused.
    // A refusal leaves a running load and its timer as they are.
    if (url.empty() || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    webkit_web_view_load_uri(view_, url.c_str());
    if (loadTimeout_) g_source_remove(loadTimeout_);
    // One timer serves the view, so a new load replaces the old one's. The time is rounded to
    // whole milliseconds: 2.5 seconds becomes 2500.
    loadTimeout_ = g_timeout_add(static_cast<guint>(std::lround(timeoutSeconds * 1000)),
                                 [](gpointer data) -> gboolean {
                                     auto* self = static_cast<WebKitView*>(data);
                                     // Cleared before the stop, because stopping can report the
                                     // load as finished, and onLoadChanged would then remove this
                                     // source while it is still running.
                                     self->loadTimeout_ = 0;
                                     webkit_web_view_stop_loading(self->view_);
                                     return G_SOURCE_REMOVE;
                                 },
                                 this);
    return true;
}

void WebKitView::reload() { webkit_web_view_reload(view_); }

void WebKitView::setDrawsBackground(bool draws) {
    draws_ = draws;
    // The last number is alpha: opaque white, or fully transparent so that what lies behind the
    // page shows through.
    GdkRGBA color = draws ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &color);
}

void WebKitView::setInspectable(bool inspectable) {
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(s, inspectable);
}

void WebKitView::setFrame(const Rect& frame) {
    // The view fills its window; the size only matters before it has one.
    gtk_widget_set_size_request(GTK_WIDGET(view_), 1, 1);
    (void)frame;
}

}  // namespace wenmar::platform::linux_
