/*
 * Passes page messages to the configured channel handlers and answers the queued script
 * evaluations in the order they came.
 */
#include "fakes/FakeWebView.h"

namespace wenmar::fakes {

bool FakeWebView::post(const std::string& channel, const base::Json& body) {
    for (auto& [name, handler] : config.channels)
        if (name == channel) {
            handler(body);
            return true;
        }
    return false;
}

void FakeWebView::completeAll(const platform::ScriptResult& result) {
    while (!pending.empty()) {
        auto completion = std::move(pending.front().second);
        // Popped before the call, since a completion may queue another evaluation.
        pending.pop_front();
        completion(result);
    }
}

}  // namespace wenmar::fakes
