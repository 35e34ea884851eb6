/*
 * Pins down the basic helpers the rest of the program leans on: number and JSON text, typed field
 * reading, a serial queue, whole-file reads and writes, a stored key-value set and Base64. Most
 * text tests run a table of cases and print the failing input, and refusal shows up as an empty
 * optional rather than a default value. The file tests each work in a temporary directory of their
 * own, writing through one helper and reading back through another, so they check the pair
 * together. Timers are driven by a loop whose clock moves only when told to.
 */
#include "base/Base64.h"
#include "base/Defaults.h"
#include "base/Files.h"
#include "base/Json.h"
#include "base/NumberText.h"
#include "base/ScriptJson.h"
#include "base/SerialQueue.h"
#include "fakes/FakeLoop.h"
#include "fakes/FakePlatform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>

using namespace wenmar;
using base::Json;

TEST(NumberText, ShortestWithFraction) {
    struct Case { double v; const char* text; };
    // The expected texts are the shortest that read back as the same double, with ".0" kept on
    // whole values. 0.0001 stays plain while 0.00001 takes an exponent, and so does 1e16.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: the literal is already ...992
    // before the call, so that is the text expected.
    const Case cases[] = {
        {0.5, "0.5"}, {-12, "-12.0"}, {1, "1.0"}, {0.73, "0.73"}, {1.3, "1.3"}, {0.1 + 0.2, "0.30000000000000004"},
        {0.00001, "1e-05"}, {0.0001, "0.0001"}, {1.5e-7, "1.5e-07"}, {1e16, "1e+16"}, {123456.0, "123456.0"},
        {9007199254740993.0, "9007199254740992.0"}, {2.5e300, "2.5e+300"}, {0.0, "0.0"}, {949.0, "949.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::numberText(c.v), c.text) << c.v;
    EXPECT_EQ(base::numberText(NAN), "NaN");
}

TEST(JsonFields, PageTyping) {
    Json body = {{"s", "x"}, {"n", 2.5}, {"b", true}, {"one", 1}, {"two", 2}, {"arr", Json::array()}};
    EXPECT_EQ(base::text(body, "s"), "x");
    EXPECT_FALSE(base::text(body, "n"));
    EXPECT_EQ(base::number(body, "n"), 2.5);
    // A boolean reads as a number, and below 1 reads as a boolean, but 2 does not: flag accepts
    // exact equivalents, not truthiness.
    EXPECT_EQ(base::number(body, "b"), 1.0);
    EXPECT_FALSE(base::number(body, "s"));
    EXPECT_EQ(base::flag(body, "b"), true);
    EXPECT_EQ(base::flag(body, "one"), true);
    EXPECT_FALSE(base::flag(body, "two"));
    EXPECT_FALSE(base::flag(body, "missing"));
    // A message that is not an object at all must give no command instead of throwing.
    EXPECT_FALSE(base::command(Json::array({"cmd"})));
    EXPECT_FALSE(base::command(Json{{"cmd", 3}}));
    EXPECT_EQ(base::command(Json{{"cmd", "go"}}), "go");
}

TEST(JsonFields, IntegersAreReadOnlyWhenHeldExactly) {
    // As the page's text arrives: JSON.stringify(2**63) and the largest unsigned 64-bit.
    struct Case { const char* value; std::optional<int64_t> integer; };
    // Integer literals may use the whole signed 64-bit range. Values written with a fraction or
    // exponent arrive as doubles and count only up to 2^53 in magnitude, since beyond that
    // neighbouring integers share one double. So 9007199254740992.0 is taken and
    // 9007199254740994.0 refused, though both are whole. 9223372036854776000 is refused because it
    // exceeds INT64_MAX.
    const Case cases[] = {
        {"5", 5}, {"-7", -7}, {"5.0", 5}, {"1e3", 1000}, {"true", 1}, {"false", 0},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9007199254740992.0", 9007199254740992}, {"-9007199254740992.0", -9007199254740992},
        {"9223372036854776000", std::nullopt}, {"18446744073709551615", std::nullopt},
        {"9007199254740994.0", std::nullopt}, {"1e300", std::nullopt}, {"2.5", std::nullopt},
        {"\"9\"", std::nullopt}, {"null", std::nullopt}, {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto body = base::parseJson(std::string(R"({"id":)") + c.value + "}");
        ASSERT_TRUE(body) << c.value;
        EXPECT_EQ(base::integer(*body, "id"), c.integer) << c.value;
    }
    EXPECT_FALSE(base::integer(Json{{"n", 1}}, "id"));
}

TEST(ParseJson, LoneSurrogatesReadAsReplacement) {
    struct Case { const char* text; const char* value; };
    const Case cases[] = {
        {R"("\ud83d")", "\xEF\xBF\xBD"},
        {R"("a\ud83d\ude00b")", "a\xF0\x9F\x98\x80" "b"},
        {R"("\ude00x")", "\xEF\xBF\xBD" "x"},
        {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
        {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, then plain letters
        {R"("x\ud83d")", "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto j = base::parseJson(c.text);
        ASSERT_TRUE(j) << c.text;
        EXPECT_EQ(*j, Json(c.value)) << c.text;
    }
    auto message = base::parseJson(R"({"cmd":"speak","text":"hi \ud83d","id":"7"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(base::text(*message, "id"), "7");
    // The raw string has no closing quote, so replacing the surrogate must not turn broken JSON
    // into an accepted value.
    EXPECT_FALSE(base::parseJson(R"("\ud83d)"));  // still malformed
}

TEST(ParseJson, NestingIsBounded) {
    auto nested = [](size_t levels, const char* open, const char* close) {
        std::string s;
        for (size_t i = 0; i < levels; ++i) s += open;
        for (size_t i = 0; i < levels; ++i) s += close;
        return s;
    };
    EXPECT_TRUE(base::parseJson(nested(base::kJsonDepthLimit, "[", "]")));
    EXPECT_FALSE(base::parseJson(nested(base::kJsonDepthLimit + 1, "[", "]")));
    EXPECT_FALSE(base::parseJson(nested(300000, "{\"a\":", "}")));
    // Brackets inside text do not nest.
    EXPECT_TRUE(base::parseJson("[\"" + std::string(100000, '[') + "\"]"));
    // The escaped quote must not end the string; if it did, the 1000 braces after it would be
    // counted as nesting.
    EXPECT_TRUE(base::parseJson("[\"\\\"" + std::string(1000, '{') + "\"]"));
}

TEST(ScriptJson, EscapesSeparatorsAndReplacesBadText) {
    EXPECT_EQ(*base::scriptJson(Json("a\u2028b\u2029")), "\"a\\u2028b\\u2029\"");
    // With false the separator is left as raw UTF-8, which JSON itself permits.
    EXPECT_EQ(*base::scriptJson(Json("a\u2028"), false), "\"a\u2028\"");
    // Each bad byte gets its own U+FFFD: two for ff and fe, then three for ed a0 80, which is a
    // surrogate encoded in UTF-8 and therefore invalid.
    EXPECT_EQ(*base::scriptJson(Json{{"e", std::string("x\xff\xfey\xed\xa0\x80")}}),
              "{\"e\":\"x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    // JSON has no form for infinity, so there is no result at all instead of a null in its place.
    EXPECT_FALSE(base::scriptJson(Json{{"x", INFINITY}}));
    EXPECT_EQ(*base::scriptJson(Json{{"type", "state"}}), "{\"type\":\"state\"}");
}

TEST(FakeLoop, TimersInVirtualTime) {
    fakes::FakeLoop loop;
    std::vector<std::string> log;
    auto rep = loop.every(0.2, [&] { log.push_back("tick@" + base::numberText(loop.now())); });
    loop.after(0.5, [&] { log.push_back("once"); });
    loop.post([&] { log.push_back("posted"); });
    // Stopping at 0.45 lands between the tick at 0.4 and the one-shot at 0.5. The posted task
    // comes first although it was added last, because it is due at once.
    loop.advance(0.45);
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "tick@0.2", "tick@0.4"}));
    rep->invalidate();
    // The repeating timer is invalidated before its 0.6 tick, so the one-shot must be the last
    // entry, and neither timer may stay pending.
    loop.advance(1);
    EXPECT_EQ(log.back(), "once");
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(SerialQueue, RunsInOrderOffTheCaller) {
    base::SerialQueue q("wenmar.test");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) q.async([&seen, i] { seen.push_back(i); });
    bool onQueue = false;
    // This waits behind the 100 queued tasks, so once it returns the vector is complete and can be
    // read here without a lock.
    q.sync([&] { onQueue = q.isCurrent(); });
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(Files, AtomicWriteModeAndRead) {
    fakes::TempDir dir;
    auto f = dir / "a.json";
    ASSERT_TRUE(base::atomicWrite(f, "{}", 0600));
    struct stat st{};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(base::readWhole(f)->str(), "{}");
    EXPECT_FALSE(base::readWhole(dir.path()));
    EXPECT_FALSE(base::readWhole(dir / "missing"));
    std::string big(1 << 20, 'x');
    ASSERT_TRUE(base::atomicWrite(dir / "big", big));
    auto mapped = base::readWhole(dir / "big");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->view(), big);  // a mapping must outlive the read
    ASSERT_TRUE(base::atomicWrite(dir / "empty", ""));
    auto e = base::readWhole(dir / "empty");
    // An empty file is a successful read of zero bytes, distinct from the missing file and the
    // directory above, which give nothing.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size(), 0u);
}

TEST(Defaults, PersistsAcrossInstancesAndThreads) {
    fakes::TempDir dir;
    auto f = dir / "sub" / "defaults.json";
    {
        // The "sub" directory has not been created here, so storing the file has to make it.
        base::Defaults d(f, 5.0);
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&d, t] {
                // Each thread writes only its own key, so the final value is 199 whatever the
                // interleaving; lost or torn updates would show in the reload.
                for (int i = 0; i < 200; ++i) d.set("k" + std::to_string(t), i);
            });
        for (auto& t : ts) t.join();
        d.set("sceneMode", "stage");
        d.set("gone", 1);
        d.remove("gone");
    }  // flushed at destruction, long before the coalescing delay
    base::Defaults again(f);
    EXPECT_EQ(again.string("sceneMode"), "stage");
    EXPECT_EQ(again.object("k3"), Json(199));
    EXPECT_FALSE(again.object("gone"));
    EXPECT_FALSE(again.string("k0"));  // a number is not text
}

TEST(Defaults, CorruptFileReadsEmpty) {
    fakes::TempDir dir;
    // Unreadable content must neither stop construction nor block later writes: the set and flush
    // below replace it with a valid object.
    base::atomicWrite(dir / "d.json", "[1,2");
    base::Defaults d(dir / "d.json");
    EXPECT_FALSE(d.object("x"));
    d.set("x", "y");
    d.flush();
    EXPECT_EQ(base::parseJson(base::readWhole(dir / "d.json")->view())->at("x"), "y");
}

TEST(Defaults, DeeplyNestedFileReadsEmpty) {
    fakes::TempDir dir;
    // The text is well formed and fails only on depth, so a stored file must go through the same
    // nesting limit as a message.
    std::string deep = "{\"sceneMode\":" + std::string(300000, '[') + std::string(300000, ']') + "}";
    base::atomicWrite(dir / "d.json", deep);
    base::Defaults d(dir / "d.json");
    EXPECT_FALSE(d.object("sceneMode"));
}

TEST(Base64, StrictReading) {
    struct Case { const char* text; std::optional<std::string> bytes; };
    // Empty text is valid and yields empty bytes, not a refusal. "+/8=" covers the two letters
    // that differ in the URL-safe alphabet: fb ff splits into the six-bit values 62, 63 and 60,
    // followed by one pad.
    const Case cases[] = {
        {"", std::string()}, {"TWFu", std::string("Man")}, {"TWE=", std::string("Ma")}, {"TQ==", std::string("M")},
        {"+/8=", std::string("\xfb\xff")},
        {"TWE", std::nullopt},         // padding missing
        {"TQ", std::nullopt},
        {"TW Fu", std::nullopt},       // white space
        {"TWFu\n", std::nullopt},      // line break
        {"-_8=", std::nullopt},        // URL-safe letters
        {"T===", std::nullopt},
        {"TQ==TWFu", std::nullopt},    // padding before the end
        {"TW=u", std::nullopt},
        {"====", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base::decodeBase64(c.text), c.bytes) << c.text;
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Lengths 0 to 6 meet each remainder modulo 3 at least twice, and so no padding, two pads and
    // one pad.
    for (size_t n = 0; n < 7; ++n) EXPECT_EQ(base::decodeBase64(base::encodeBase64(all.substr(0, n))), all.substr(0, n));
    EXPECT_EQ(base::decodeBase64(base::encodeBase64(all)), all);
}
