#pragma once
#include "platform/account/AppleSignIn.h"

namespace wenmar::base {
class Loop;
}

namespace wenmar::platform::linux_ {

// Linux has no Sign in with Apple: every request fails, later on the main thread, with
// a platform error that says so.
class LinuxAppleSignIn final : public AppleSignIn {
public:
    explicit LinuxAppleSignIn(base::Loop& loop) : loop_(loop) {}
    void start(const Request& request, const Window* anchor, Completion completion) override;

    static constexpr const char* unavailable = "Sign in with Apple is not available on Linux.";

private:
    base::Loop& loop_;
};

}  // namespace wenmar::platform::linux_
