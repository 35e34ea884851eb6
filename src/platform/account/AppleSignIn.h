#pragma once
#include <functional>
#include <optional>
#include <string>

namespace wenmar::platform {

class Window;

// The system's Sign in with Apple: a sheet where the user signs in with an Apple ID.
class AppleSignIn {
public:
    struct Request {
        std::string nonce;  // carried by the identity token as given
        bool fullName = true;
        bool email = true;
    };
    struct Credential {
        bool appleID = false;                        // an Apple ID credential (not, say, a password)
        std::optional<std::string> identityToken;    // the token's bytes
        std::optional<std::string> fullName;         // formatted by the system's name formatter
    };
    struct Error {
        bool cancelled = false;   // the user dismissed the sheet
        std::string description;  // the system's localized description
    };
    struct Outcome {
        std::optional<Credential> credential;  // on success
        Error error;                           // otherwise
    };
    using Completion = std::function<void(const Outcome&)>;

    virtual ~AppleSignIn() = default;
    // Shows the sheet on anchor (on a window of the system's choice when nullptr) and
    // answers once, later, on the main thread.
    virtual void start(const Request& request, const Window* anchor, Completion completion) = 0;
};

}  // namespace wenmar::platform
