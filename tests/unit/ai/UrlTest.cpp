#include "base/Url.h"

#include <gtest/gtest.h>

using wenmar::base::Url;

// The address check reads the host exactly as the transfer will: one parser for both.
TEST(Url, HostAsTheClientReadsIt) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
    };
    const Case cases[] = {
        {"HTTPS://Api.Example.COM/v1", "https", "api.example.com"},
        {"http://0x7f.0.0.1:8080/", "http", "127.0.0.1"},
        {"http://2130706433/", "http", "127.0.0.1"},
        {"http://012.1.2.3/", "http", "10.1.2.3"},
        {"http://[::1]:8080/", "http", "[::1]"},
        {"http://127.0.0.1\\@example.com/", "http", "example.com"},
        {"http://example.com#@127.0.0.1/", "http", "example.com"},
        {"http://10.example.com/", "http", "10.example.com"},
        {"http://10.1%2e80/", "http", "10.1.0.80"},
        {"http://192.168.09.1/", "http", "192.168.09.1"},
        {"http://192.168.010.1/", "http", "192.168.8.1"},
    };
    for (const auto& c : cases) {
        auto u = Url::parse(c.text);
        ASSERT_TRUE(u) << c.text;
        EXPECT_EQ(u->scheme, c.scheme) << c.text;
        EXPECT_EQ(u->host, c.host) << c.text;
        // The text handed to the transfer reads as the same host once more.
        auto again = Url::parse(u->text);
        ASSERT_TRUE(again) << c.text;
        EXPECT_EQ(again->host, u->host) << c.text;
        EXPECT_EQ(again->text, u->text) << c.text;
    }
    for (const char* bad : {"", "mailto:someone@example.com", "https://", "http://a b/", "example.com/x", "://x"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
    // Read again in the other order, after more texts than are remembered: the same answers.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
        auto u = Url::parse(c->text);
        ASSERT_TRUE(u) << c->text;
        EXPECT_EQ(u->host, c->host) << c->text;
    }
    EXPECT_FALSE(Url::parse("http://a b/"));
    EXPECT_FALSE(Url::parse(std::string_view("http://a\0b/", 11)));
}
