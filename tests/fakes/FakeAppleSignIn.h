#pragma once
#include "platform/account/AppleSignIn.h"

#include <vector>

namespace wenmar::fakes {

// Keeps each request until the test answers it, as the system's sheet would.
class FakeAppleSignIn final : public platform::AppleSignIn {
public:
    struct Started {
        Request request;
        const platform::Window* anchor;
        Completion completion;
    };
    void start(const Request& request, const platform::Window* anchor, Completion completion) override {
        started.push_back({request, anchor, std::move(completion)});
    }
    void answer(size_t index, const Outcome& outcome) { started.at(index).completion(outcome); }
    std::vector<Started> started;
};

}  // namespace wenmar::fakes
