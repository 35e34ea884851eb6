#pragma once
#include "platform/web/WebView.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wenmar::fakes {

// One request to a custom scheme, recording how it was answered.
class FakeSchemeTask final : public platform::SchemeTask {
public:
    explicit FakeSchemeTask(std::optional<std::string> url) : url_(std::move(url)), id_(++next_) {}

    uint64_t identity() const override { return id_; }
    std::optional<std::string> url() const override { return url_; }
    bool respond(int s, const std::vector<std::pair<std::string, std::string>>& h,
                 const base::Bytes& b) override {
        if (refuseResponse) return false;
        ++answers;
        status = s;
        headers = h;
        body = b.str();
        return true;
    }
    bool respond(int s, const std::vector<std::pair<std::string, std::string>>& h, base::OpenFile f,
                 uint64_t offset, uint64_t length) override {
        streamed = true;
        return respond(s, h, f.readRange(offset, length));
    }
    std::optional<std::string> requestHeader(const std::string& name) const override {
        auto it = requestHeaders.find(name);
        if (it == requestHeaders.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::string, std::string> requestHeaders;
    void fail(platform::UrlError e) override {
        ++answers;
        error = e;
    }

    // The value of a response header, or nothing.
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return std::nullopt;
    }

    bool streamed = false;        // the body came from a file read as a stream
    bool refuseResponse = false;  // the platform cannot make the response
    int answers = 0;              // responses and failures together
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<platform::UrlError> error;

private:
    std::optional<std::string> url_;
    uint64_t id_;
    static inline uint64_t next_ = 0;
};

}  // namespace wenmar::fakes
