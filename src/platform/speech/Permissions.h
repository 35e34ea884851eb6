#pragma once
#include <functional>

namespace wenmar::platform {

enum class SpeechAuthorization { NotDetermined, Denied, Restricted, Authorized };

// The user's consent to what the companion asks of the machine. Each answer comes
// on a thread of the platform's, never synchronously inside the call.
class Permissions {
public:
    virtual ~Permissions() = default;
    virtual void requestSpeechAuthorization(std::function<void(SpeechAuthorization)> done) = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;
};

}  // namespace wenmar::platform
