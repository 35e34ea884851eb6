#pragma once
#include "base/Http.h"
#include "base/Json.h"

#include <functional>
#include <optional>
#include <string>

namespace wenmar::ai {

// "register" with the companion service: the request for the page's body, the reading
// of the service's answer, and the result the page gets. The token of a successful
// registration is stored (as the key of "wenmar") and never put into a result.
class Registration {
public:
    static constexpr const char* badAddress = "Wenmar 服务地址不对：需要 https 开头的地址。";
    static constexpr const char* cannotConnect = "连不上 Wenmar 服务：";
    static constexpr const char* notStored = "登记失败（本机无法保存登记凭据）";
    static constexpr double timeout = 60;

    // What came back, read on the HTTP client's queue.
    struct Answer {
        int status = 0;
        std::optional<base::Json> object;          // the body, when it is a JSON object
        std::optional<std::string> transportError;  // the transport's description
    };
    struct Outcome {
        base::Json result;    // the registration result for the page
        bool stored = false;  // a token was stored: the keys report follows
    };
    using Store = std::function<bool(const std::string& token)>;

    // The request for the page's "url" and "body"; nothing when the address is not
    // https (or plain http to a local host).
    static std::optional<base::HttpRequest> request(const base::Json& body);
    static Answer read(const base::HttpResponse& response);
    // The first rule that applies: a usable answer stores its token; the service's
    // "message"; a transport failure; else the status. A token that cannot be stored
    // is reported as a failure, not as a registration.
    static Outcome decide(const Answer& answer, const Store& store);
};

}  // namespace wenmar::ai
