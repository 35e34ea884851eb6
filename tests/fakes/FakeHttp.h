#pragma once
#include "base/Http.h"

#include <mutex>
#include <vector>

namespace wenmar::fakes {

// An HTTP client that sends nothing: it keeps each request until the test answers it.
// Answers run on a thread of their own, as the real client's queue would; a body meant
// for a file is written there.
class FakeHttp final : public base::Http {
public:
    void send(base::HttpRequest request, Completion completion) override;
    // Answers the request at index (in the order sent) and waits for its completion.
    void answer(size_t index, base::HttpResponse response);
    std::vector<base::HttpRequest> requests() const;

private:
    mutable std::mutex mu_;
    std::vector<std::pair<base::HttpRequest, Completion>> sent_;
};

}  // namespace wenmar::fakes
