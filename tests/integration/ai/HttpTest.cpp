// The HTTP client on its own: its queue, its ephemeral session, what it sends.
#include "TestServer.h"
#include "base/Http.h"

#include <gtest/gtest.h>

#include <future>

using namespace wenmar;
using aitest::TestServer;

namespace {

// What fetch brings back; after a time-out it is returned as it stands here, with onQueue false.
struct Result {
    base::HttpResponse response;
    bool onQueue = false;
};

// Turns the asynchronous send into a blocking call. The callback runs elsewhere and fills the
// promise, while the test's thread waits up to 15 seconds.
Result fetch(base::Http& http, base::HttpRequest request) {
    std::promise<Result> done;
    // isCurrent is asked inside the callback, as only there does it tell whether the completion
    // runs on the client's queue.
    http.send(std::move(request), [&](base::HttpResponse r) { done.set_value({std::move(r), http.isCurrent()}); });
    auto f = done.get_future();
    if (f.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return {};
    return f.get();
}

base::HttpRequest get(const std::string& url) {
    base::HttpRequest r;
    r.url = url;
    return r;
}

TEST(Http, CompletesOnItsQueueWithNothingRemembered) {
    auto server = TestServer::plain();
    ASSERT_TRUE(server);
    base::Http http;
    // The test's own thread is not the queue, which gives the onQueue check below its meaning.
    EXPECT_FALSE(http.isCurrent());
    auto first = fetch(http, get(server->url("http", "127.0.0.1", "/cookie")));
    EXPECT_TRUE(first.onQueue);
    EXPECT_EQ(first.response.status, 200);
    EXPECT_EQ(first.response.body, "cookie");
    EXPECT_FALSE(first.response.error);
    // No cookie jar: the next request carries no cookie.
    fetch(http, get(server->url("http", "127.0.0.1", "/cookie")));
    auto seen = server->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].has("Cookie"));
}

TEST(Http, FollowsNoRedirect) {
    auto server = TestServer::plain();
    ASSERT_TRUE(server);
    base::Http http;
    base::HttpRequest r = get(server->url("http", "127.0.0.1", "/redirect"));
    r.method = "POST";
    r.headers = {{"Authorization", "Bearer secret"}};
    auto result = fetch(http, r);
    EXPECT_EQ(result.response.status, 302);
    // One request seen means the redirect's target was never asked, so the Authorization field
    // went nowhere else.
    EXPECT_EQ(server->seen().size(), 1u);
}

TEST(Http, SendsTheGivenFieldsAndNoneOfItsOwn) {
    // Captures the request head as raw text, so one comparison covers the order, spelling and
    // presence of every field; a field the client added by itself would fail it.
    aitest::RawCapture raw;
    ASSERT_GT(raw.port(), 0);
    base::Http http;
    base::HttpRequest r = get("http://127.0.0.1:" + std::to_string(raw.port()) + "/v1/messages");
    r.method = "POST";
    r.body = "{}";
    // Each field tries one rule: an empty value is still sent, a value with a line break or a name
    // with a space drops the whole field, and of two names differing only in case the last wins,
    // with its own spelling.
    r.headers = {{"x-api-key", "k"},      {"X-Empty", ""},   {"X-Split", "a\r\nX-Injected: 1"},
                 {"Bad Name", "v"},       {"x-dup", "first"}, {"X-Dup", "second"}};
    auto result = fetch(http, r);
    EXPECT_EQ(result.response.status, 200);
    // Besides the given fields only Host and Content-Length are expected, the latter 2 for the
    // body "{}".
    EXPECT_EQ(raw.head(), "POST /v1/messages HTTP/1.1\r\n"
                          "Host: 127.0.0.1:" + std::to_string(raw.port()) + "\r\n"
                          "x-api-key: k\r\n"
                          "X-Empty:\r\n"
                          "X-Dup: second\r\n"
                          "Content-Length: 2\r\n");
}

}  // namespace
