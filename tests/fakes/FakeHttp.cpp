/*
 * Stores outgoing HTTP requests and completes them on the test's command. Entries are never
 * removed from sent_, so an index keeps its meaning and requests() lists answered ones too.
 */
#include "fakes/FakeHttp.h"

#include <fstream>
#include <thread>

namespace wenmar::fakes {

void FakeHttp::send(base::HttpRequest request, Completion completion) {
    std::lock_guard lock(mu_);
    sent_.emplace_back(std::move(request), std::move(completion));
}

void FakeHttp::answer(size_t index, base::HttpResponse response) {
    Completion completion;
    std::filesystem::path bodyFile;
    {
        std::lock_guard lock(mu_);
        // An index that was not sent yet is ignored silently.
        if (index >= sent_.size()) return;
        // Copied out so that the completion runs without mu_ and may call send() itself.
        completion = sent_[index].second;
        bodyFile = sent_[index].first.bodyFile;
    }
    // As the real client does: the body goes to the request's file, which a transport
    // error leaves gone.
    if (!bodyFile.empty()) {
        std::error_code ec;
        if (response.error) {
            std::filesystem::remove(bodyFile, ec);
        } else {
            std::ofstream(bodyFile, std::ios::binary | std::ios::trunc) << response.body;
            // With a body file, the completion gets an empty body.
            response.body.clear();
        }
    }
    // Capturing locals by reference works because join() waits here.
    std::thread([&] { completion(std::move(response)); }).join();
}

std::vector<base::HttpRequest> FakeHttp::requests() const {
    std::lock_guard lock(mu_);
    std::vector<base::HttpRequest> out;
    for (const auto& s : sent_) out.push_back(s.first);
    return out;
}

}  // namespace wenmar::fakes
