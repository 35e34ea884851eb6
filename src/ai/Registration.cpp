/*
 * Turns the page's registration message into a POST request and the service's answer into the
 * result for the page. The steps run in order: request() checks the address, read() parses the
 * response, and decide() picks the outcome. Storing the token is the one side effect, and it
 * happens in decide() through the callback it is given.
 */
#include "ai/Registration.h"

#include "ai/AIBridge.h"
#include "base/Url.h"

namespace wenmar::ai {
namespace {
// Deeper answers are no answer of the service's.
constexpr int kMaxDepth = 32;

std::optional<base::Json> parseObject(const std::string& text) {
    bool tooDeep = false;
    base::Json::parser_callback_t bounded = [&tooDeep](int depth, base::Json::parse_event_t, base::Json&) {
        // Returning false merely drops the value at hand, and what remains could still be an
        // object, so the flag is what refuses the text.
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    // The last argument turns exceptions off: malformed text gives a discarded value instead.
    base::Json j = base::Json::parse(text, bounded, false);
    if (tooDeep || j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// The pointer leads into object and is good only while that lives unchanged.
const std::string* textMember(const base::Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}
}  // namespace

std::optional<base::HttpRequest> Registration::request(const base::Json& body) {
    auto address = base::text(body, "url");
    if (!address) return std::nullopt;
    auto url = base::Url::parse(*address);
    if (!url || !(url->scheme == "https" || (url->scheme == "http" && AIBridge::isLocal(url->host))))
        return std::nullopt;
    base::HttpRequest r;
    r.method = "POST";
    r.url = url->text;
    r.timeout = timeout;
    r.headers.emplace_back("content-type", "application/json");
    r.body = base::text(body, "body").value_or("{}");
    return r;
}

Registration::Answer Registration::read(const base::HttpResponse& response) {
    Answer a;
    a.status = response.status;
    // Parsed whatever the status, since a refusal may carry the "message" that decide() passes on.
    if (!response.body.empty()) a.object = parseObject(response.body);
    if (response.error) a.transportError = response.error->description;
    return a;
}

Registration::Outcome Registration::decide(const Answer& answer, const Store& store) {
    Outcome out;
    const std::string* token = answer.object ? textMember(*answer.object, "token") : nullptr;
    const std::string* id = answer.object ? textMember(*answer.object, "id") : nullptr;
    const std::string* message = answer.object ? textMember(*answer.object, "message") : nullptr;
    // A token without an "id", or with a status such as 302, is not a registration and falls
    // through to the rules below.
    if (token && !token->empty() && id && answer.status >= 200 && answer.status <= 299) {
        // An empty callback counts as a refusal to store.
        if (store && store(*token)) {
            out.result = {{"id", *id}};
            out.stored = true;
        } else {
            out.result = {{"error", notStored}};
        }
    } else if (message) {
        out.result = {{"error", *message}};
    } else if (answer.transportError) {
        out.result = {{"error", std::string(cannotConnect) + *answer.transportError}};
    } else {
        // A 500 without a message gives "登记失败（500）".
        out.result = {{"error", "登记失败（" + std::to_string(answer.status) + "）"}};
    }
    return out;
}

}  // namespace wenmar::ai
