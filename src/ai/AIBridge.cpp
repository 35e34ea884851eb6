/*
 * Carries out the commands the page sends and hands each result back by evaluating a script in its
 * web view. onMessage picks the handler; relayed requests and registrations go to the HTTP client,
 * whose completion only reads the response on the client's queue and then posts to the main loop,
 * where the bridge may be touched. Results for the page end in call, which posts once more, so no
 * script runs inside the handler that caused it. Work that comes back to the bridge later holds a
 * weak pointer to alive_ and does nothing once the bridge is gone.
 */
#include "ai/AIBridge.h"

#include "ai/LoginWindow.h"
#include "ai/Registration.h"
#include "platform/account/AppleSignIn.h"
#include "base/Utf8.h"
#include "base/Http.h"
#include "base/Loop.h"
#include "base/ScriptJson.h"
#include "base/Url.h"
#include "platform/web/WebView.h"
#include "platform/desktop/Workspace.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace wenmar::ai {
namespace {

// These texts reach the page in the "error" field of a result. kCannotConnect ends in a colon
// because the client's description is appended to it; with no HTTP client it is sent bare.
const char* const kBadAddress = "接口地址不对：需要 https 开头的地址。";
const char* const kNoKey = "还没有保存密钥。";
const char* const kTimedOut = "请求超时，检查网络或接口地址。";
const char* const kCannotConnect = "连不上：";
const char* const kTooLarge = "回答太大：超过 64 MiB。";
constexpr double kRequestTimeout = 60;
// The whole answer is held, then copied into a page script: bound what one may cost.
constexpr size_t kMaxAnswer = size_t(64) << 20;

// The search resumes after the inserted text, so a replacement that itself contains the pattern is
// not expanded again. The pattern must not be empty, since an empty one matches at every position.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

// Four decimal octets, each 0 to 255, written without leading zeros: the form the HTTP
// client writes every IPv4 address it reads. Any other spelling it takes as a name
// ("192.168.09.1"), to be looked up by the resolver.
bool isIPv4Literal(const std::string& host) {
    int octets = 0;
    size_t digits = 0;
    int value = 0;
    // Runs one step past the last character, so the end of the text closes the final octet just as
    // a dot does.
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            // No digits means an empty octet, as in "10..1" or after a trailing dot. The count
            // fails at the fifth octet.
            if (digits == 0 || value > 255 || ++octets > 4) return false;
            digits = 0;
            value = 0;
        } else if (host[i] >= '0' && host[i] <= '9' && digits < 3 && !(digits == 1 && value == 0)) {
            // At most three digits get here, so value cannot pass 999 before the range check. A
            // lone "0" is accepted, but "09" fails at the 9, because a digit may not follow a
            // leading zero.
            value = value * 10 + (host[i] - '0');
            ++digits;
        } else {
            return false;
        }
    }
    // Shorter forms such as "10.1" get this far with two octets and are refused.
    return octets == 4;
}

// Fields that frame the request on its connection belong to the HTTP client alone; set
// by the page they could split a kept-alive connection's stream.
bool isTransportField(const std::string& name) {
    // Header names ignore case, so "HOST" is caught too. The whole name must match: "x-host"
    // passes.
    static const char* const fields[] = {"content-length", "host", "transfer-encoding", "connection", "expect", "upgrade"};
    return std::any_of(std::begin(fields), std::end(fields), [&](const char* f) { return strcasecmp(name.c_str(), f) == 0; });
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool endsWith(const std::string& s, std::string_view suffix) {
    // The size test comes first; without it the subtraction would wrap for a text shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::weak_ptr<AIBridge> AIBridge::shared;

// The platform is kept by reference and must outlive the bridge.
AIBridge::AIBridge(const platform::Platform& platform) : platform_(platform), keys_(platform.secrets, service) {}
AIBridge::~AIBridge() {
    // The sign-in window reports to this bridge alone.
    LoginWindow::current.reset();
}

// The match is exact, case included. It guards both storing a key and relaying a request.
bool AIBridge::isProvider(const std::string& name) {
    return std::any_of(providers.begin(), providers.end(), [&](const char* p) { return name == p; });
}

// A message without a command, or with an unknown one, is dropped without a reply.
void AIBridge::onMessage(const base::Json& body) {
    auto cmd = base::command(body);
    if (!cmd) return;
    if (*cmd == "setKey") {
        auto provider = base::text(body, "provider");
        if (!provider || !isProvider(*provider)) return;
        // A missing key is saved as empty text, which request and reportKeys count as no key. The
        // return value is not needed here: a key the storage refuses still serves for this run.
        saveKey(base::trimmed(base::text(body, "key").value_or("")), *provider);
        reportKeys();
    } else if (*cmd == "hasKeys") {
        reportKeys();
    } else if (*cmd == "request") {
        request(body);
    } else if (*cmd == "open") {
        openInBrowser(body);
    } else if (*cmd == "register") {
        registerAccount(body);
    } else if (*cmd == "appleLogin") {
        appleLogin(body);
    } else if (*cmd == "webLogin") {
        webLogin(body);
    }
}

// Without an id there is nothing to address a reply to, so the message is dropped. Every later
// refusal answers through finish with status 0 and an error text.
void AIBridge::request(const base::Json& body) {
    auto id = base::text(body, "id");
    if (!id) return;
    auto provider = base::text(body, "provider");
    auto address = base::text(body, "url");
    std::optional<base::Url> url;
    if (address) url = base::Url::parse(*address);
    bool allowed = url && (url->scheme == "https" || (url->scheme == "http" && isLocal(url->host)));
    if (!provider || !isProvider(*provider) || !allowed) {
        finish(*id, 0, "", std::string(kBadAddress));
        return;
    }
    auto key = loadKey(*provider);
    if (!key || key->empty()) {
        finish(*id, 0, "", std::string(kNoKey));
        return;
    }

    base::HttpRequest r;
    r.method = "POST";
    // Taken from the parsed URL that passed the check, not from the page's raw string.
    r.url = url->text;
    r.timeout = kRequestTimeout;
    r.maxBody = kMaxAnswer;
    r.body = base::text(body, "body").value_or("");
    if (auto it = body.find("headers"); it != body.end() && it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string() || isTransportField(name)) continue;
            auto v = value.get<std::string>();
            // With the key "abc", "Bearer {{KEY}}" becomes "Bearer abc". Only header values are
            // searched; the body and the header names go out as the page wrote them.
            replaceAll(v, "{{KEY}}", *key);
            r.headers.emplace_back(name, std::move(v));
        }
    }
    if (!platform_.http) {
        finish(*id, 0, "", std::string(kCannotConnect));
        return;
    }
    // The completion may run after the bridge is destroyed, so the loop pointer is copied now
    // instead of being read through this later.
    std::weak_ptr<int> alive = alive_;
    base::Loop* loop = platform_.loop;
    platform_.http->send(std::move(r), [this, alive, loop, id = *id](base::HttpResponse response) {
        // On the client's queue: only read the response here.
        std::optional<std::string> error;
        // Only a client error sets the error text; otherwise the response's status goes to the
        // page as it came. A timeout or failed connection keeps whatever status and body the
        // response holds.
        if (response.error) {
            using Kind = base::HttpError::Kind;
            if (response.error->kind == Kind::TimedOut) error = kTimedOut;
            else if (response.error->kind == Kind::TooLarge) error = kTooLarge;
            else error = std::string(kCannotConnect) + response.error->description;
            if (response.error->kind == Kind::TooLarge) {
                // What came of it is no answer.
                response.status = 0;
                response.body.clear();
            }
        }
        // A body that is not valid UTF-8 reaches the page as empty text, with its status kept and
        // no error added.
        std::string text = base::isUtf8(response.body) ? std::move(response.body) : std::string();
        loop->post([this, alive, id, status = response.status, text = std::move(text), error = std::move(error)] {
            if (alive.lock()) finish(id, status, text, error);
        });
    });
}

void AIBridge::openInBrowser(const base::Json& body) {
    auto address = base::text(body, "url");
    if (!address) return;
    auto url = base::Url::parse(*address);
    if (!url || url->scheme != "https" || !platform_.workspace) return;
    // The task captures the workspace and the link but not the bridge, so it needs no alive_
    // check.
    platform::Workspace* workspace = platform_.workspace;
    platform_.loop->post([workspace, link = url->text] { workspace->openURL(link); });
}

void AIBridge::reportKeys() {
    base::Json report = base::Json::object();
    for (const char* p : providers) {
        auto key = loadKey(p);
        // Only a boolean enters the report, never the key: {"claude": true, "openai": false, ...}.
        report[p] = key && !key->empty();
    }
    report["nativeLogin"] = true;
    report["loginWindow"] = true;
    // The leading test makes the script do nothing on a page that has not defined __aiNative.
    call("window.__aiNative && window.__aiNative.keys(" + json(report) + ")");
}

void AIBridge::finish(const std::string& id, int status, const std::string& text,
                      const std::optional<std::string>& error) {
    base::Json result = base::Json::object();
    result["status"] = status;
    result["text"] = text;
    // The field is absent on success, so its presence alone marks a failure.
    if (error) result["error"] = *error;
    std::string script = "window.__aiNative && window.__aiNative.done(";
    // The id comes from the page and is encoded too, so a quote in it stays inside the string
    // literal.
    script += json(id);
    script += ", ";
    script += json(result);
    script += ')';
    call(std::move(script));
}

void AIBridge::loginResult(const base::Json& result) {
    call("window.__aiNative && window.__aiNative.login && window.__aiNative.login(" + json(result) + ")");
}

void AIBridge::registered(const base::Json& result) {
    call("window.__aiNative && window.__aiNative.registered(" + json(result) + ")");
}

void AIBridge::registerAccount(const base::Json& body) {
    auto r = Registration::request(body);
    if (!r) {
        registered({{"error", Registration::badAddress}});
        return;
    }
    if (!platform_.http) {
        registered({{"error", Registration::cannotConnect}});
        return;
    }
    std::weak_ptr<int> alive = alive_;
    base::Loop* loop = platform_.loop;
    platform_.http->send(std::move(*r), [this, alive, loop](base::HttpResponse response) {
        // On the client's queue: only read the answer here.
        auto answer = Registration::read(response);
        loop->post([this, alive, answer = std::move(answer)] {
            if (!alive.lock()) return;
            // A token that cannot be kept is not used either: the page is told the
            // registration failed, so the relay must not send it.
            auto outcome = Registration::decide(answer, [this](const std::string& token) {
                // The result of storeKey tells decide whether the token was kept, and so which
                // outcome the page is given.
                return keys_.storeKey(token, "wenmar");
            });
            registered(outcome.result);
            if (outcome.stored) reportKeys();
        });
    });
}

void AIBridge::appleLogin(const base::Json& body) {
    auto code = base::text(body, "code");
    if (!code || code->empty()) {
        loginResult({{"error", "no code"}});
        return;
    }
    std::weak_ptr<int> alive = alive_;
    platform_.loop->post([this, alive, nonce = *code] {
        if (!alive.lock()) return;
        if (!platform_.appleSignIn) {
            loginResult({{"error", "Sign in with Apple is not available."}});
            return;
        }
        platform::AppleSignIn::Request request;
        // The page's code travels as the nonce of the sign-in request.
        request.nonce = nonce;
        appleController_ = ++appleRuns_;  // a newer request replaces the kept one
        platform_.appleSignIn->start(request, loginAnchor(), [this, alive](const platform::AppleSignIn::Outcome& o) {
            if (!alive.lock()) return;
            appleController_.reset();
            if (o.credential) {
                const auto& c = *o.credential;
                // The Apple id must be present although it is not passed on. A missing name is
                // sent as empty text.
                if (c.appleID && c.identityToken && base::isUtf8(*c.identityToken))
                    loginResult({{"ok", true},
                                 {"provider", "apple"},
                                 {"id_token", *c.identityToken},
                                 {"name", c.fullName.value_or("")}});
                else
                    loginResult({{"error", "no token"}});
            } else if (o.error.cancelled) {
                // Cancelling is tested before the description is used, so the page gets its own
                // field for it instead of an error.
                loginResult({{"cancelled", true}});
            } else {
                loginResult({{"error", o.error.description}});
            }
        });
    });
}

const platform::Window* AIBridge::loginAnchor() const { return pageWindow_ ? pageWindow_() : nullptr; }

void AIBridge::webLogin(const base::Json& body) {
    auto address = base::text(body, "url");
    std::optional<base::Url> url;
    if (address) url = base::Url::parse(*address);
    // Plain http is refused here, also to local hosts.
    if (!url || url->scheme != "https") {
        loginResult({{"error", "bad url"}});
        return;
    }
    std::weak_ptr<int> alive = alive_;
    platform_.loop->post([this, alive, link = url->text] {
        if (!alive.lock()) return;
        // The page's window is asked for only while the web view still exists; otherwise the
        // sign-in window opens with no neighbour given.
        const platform::Window* near = webView_.lock() && pageWindow_ ? pageWindow_() : nullptr;
        LoginWindow::open(platform_, link, near, [this, alive](const base::Json& result) {
            if (alive.lock()) loginResult(result);
        });
    });
}

// The web view is looked up when the task runs, not when it is posted. If it is gone by then, the
// script is dropped silently.
void AIBridge::call(std::string script) {
    std::weak_ptr<int> alive = alive_;
    platform_.loop->post([this, alive, script = std::move(script)] {
        if (!alive.lock()) return;
        if (auto web = webView_.lock()) web->evaluate(script);
    });
}

// The fallback keeps the surrounding script well formed: done("b1", null) still parses.
std::string AIBridge::json(const base::Json& value) { return base::scriptJson(value, true).value_or("null"); }

bool AIBridge::isLocal(const std::optional<std::string>& host) {
    if (!host) return false;
    std::string h = *host;
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can give as plain char.
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (h == "localhost" || h == "127.0.0.1" || endsWith(h, ".local")) return true;
    // Private ranges count only for an address, never for a name that merely starts alike.
    return isIPv4Literal(h) && (startsWith(h, "192.168.") || startsWith(h, "10."));
}

}  // namespace wenmar::ai
