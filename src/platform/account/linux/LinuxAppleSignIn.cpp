/*
 * Posts a failed outcome to the loop for each request; the posted task holds its own completion,
 * and an empty completion posts nothing.
 */
#include "platform/account/linux/LinuxAppleSignIn.h"

#include "base/Loop.h"

namespace wenmar::platform::linux_ {

void LinuxAppleSignIn::start(const Request&, const Window*, Completion completion) {
    if (!completion) return;
    loop_.post([completion = std::move(completion)] {
        Outcome outcome;
        outcome.error.description = unavailable;
        completion(outcome);
    });
}

}  // namespace wenmar::platform::linux_
