// The 0.2 s tick: end-pointing, the empty-text limits, the silent-microphone fallback.
#include "SpeechFixture.h"

namespace wenmar::speechtest {
namespace {

class Endpoint : public SpeechFixture {};

struct PauseCase {
    const char* name;
    double silence;  // 0: the default
    const char* text;
    double endsAt;  // seconds after the session began: the tick that ends it
};

class PauseTable : public Endpoint, public ::testing::WithParamInterface<PauseCase> {};

// The text arrives 0.05 s into the session; ticks come every 0.2 s from its start, so
// the session ends at the first tick more than `limit` after 0.05 s.
TEST_P(PauseTable, EndsAtTheFirstTickPastTheLimit) {
    const auto& c = GetParam();
    Json extra = Json::object();
    if (c.silence > 0) extra["silence"] = c.silence;
    start("tap", extra);
    log();
    advance(0.05);
    hear(c.text);
    log();
    Log seen;
    const double ended = untilEnd(4.0, &seen) + 0.05;
    EXPECT_NEAR(ended, c.endsAt, 0.015) << c.name;
    ASSERT_EQ(seen.size(), 2u) << c.name;
    EXPECT_EQ(seen[0].rfind("final:", 0), 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseTable,
    ::testing::Values(PauseCase{"period_default", 0, "你好。", 0.8}, PauseCase{"plain_default", 0, "你好", 1.6},
                      PauseCase{"question_default", 0, "really?", 0.8}, PauseCase{"full_width_bang", 0, "好！", 0.8},
                      PauseCase{"short_silence_wins", 0.5, "你好。", 0.6},
                      PauseCase{"silence_exactly_short_pause", 0.6, "hello.", 0.8},
                      PauseCase{"long_silence_plain", 3.0, "hello", 3.2},
                      PauseCase{"long_silence_punctuated", 3.0, "hello!", 0.8},
                      PauseCase{"space_after_period", 0, "你好。 ", 0.8},
                      PauseCase{"line_break_after_period", 0, "你好。\n", 1.6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Endpoint, EachChangeOfTheTextRestartsThePause) {
    start("tap");
    advance(0.05);
    hear("one");
    advance(1.0);
    hear("one two");
    log();
    // 1.5 s after the last change (1.05 s), not after the first.
    EXPECT_GT(untilEnd(3.0), 0.0);
    EXPECT_NEAR(fp.loop.now(), 2.6, 0.015);
}

TEST_F(Endpoint, HoldIsNeverEndedByTheTick) {
    start("hold", {{"silence", 0.5}});
    log();
    hear("说完了。");
    EXPECT_LT(untilEnd(70.0), 0.0);
    EXPECT_TRUE(bridge->running());
    post({{"cmd", "stop"}});
    advance(0.71);
    EXPECT_EQ(log(), (Log{"final:说完了。", "state:off"}));

    // Without text either.
    start("hold");
    log();
    EXPECT_LT(untilEnd(70.0), 0.0);
    EXPECT_TRUE(bridge->running());
}

TEST_F(Endpoint, TapWithoutTextEndsAfterEightSeconds) {
    start("tap");
    log();
    advance(7.9);
    EXPECT_TRUE(bridge->running());
    Log seen;
    const double t = untilEnd(1.0, &seen);
    EXPECT_GT(t, 0.0);
    EXPECT_LE(7.9 + t, 8.21);
    EXPECT_EQ(seen, Log{"state:off"});
    advance(5);
    EXPECT_EQ(log(), Log{});
}

TEST_F(Endpoint, LiveWithoutTextEndsAfterFiftySecondsAndListensAgain) {
    start("live");
    log();
    advance(49.9);
    EXPECT_TRUE(bridge->running());
    Log seen;
    const double t = untilEnd(1.0, &seen);
    EXPECT_GT(t, 0.0);
    EXPECT_LE(49.9 + t, 50.21);
    EXPECT_EQ(seen, Log{"state:off"});
    advance(0.24);
    EXPECT_EQ(log(), Log{});
    advance(0.02);
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
}

TEST_F(Endpoint, UnknownModeGetsThePauseButNoEmptyLimit) {
    start("whatever");
    log();
    EXPECT_LT(untilEnd(60.0), 0.0);
    hear("好的");
    EXPECT_GT(untilEnd(2.0), 0.0);
}

// ---------------------------------------------------------------------------------------
// Barge-in sessions and the silent-microphone fallback

TEST_F(Endpoint, BargeInCapturesFromTheSharedEngineWithEchoCancellation) {
    start("live", {{"barge", true}});
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]["echoCancel"], true);
    EXPECT_TRUE(hub->echoCancel());
    EXPECT_TRUE(shared->inputOpen);
    EXPECT_FALSE(own->inputOpen);

    // "start" in another mode switches it off again and captures on the own engine.
    start("tap", {{"barge", true}});
    ev = events();
    ASSERT_EQ(ev.size(), 2u);  // the running session ended silently
    EXPECT_EQ(ev[0]["echoCancel"], false);
    EXPECT_FALSE(hub->echoCancel());
    EXPECT_FALSE(shared->outputOpen);
    EXPECT_TRUE(own->inputOpen);

    // "cancel" switches it off too.
    start("live", {{"barge", true}});
    EXPECT_TRUE(hub->echoCancel());
    post({{"cmd", "cancel"}});
    EXPECT_FALSE(hub->echoCancel());
    EXPECT_FALSE(bridge->barge());
}

TEST_F(Endpoint, EchoCancellationThatCannotBeSwitchedOnFallsBackToTheOwnEngine) {
    make([n = 0](fakes::NullAudioDevice& d) mutable {
        if (n++ == 0) d.cancellerFailures = 2;
    });
    start("live", {{"barge", true}});
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], (Json{{"type", "nobarge"}, {"why", "wenmar.audio -10868 voice processing is not available"}}));
    EXPECT_EQ(ev[1]["echoCancel"], false);
    EXPECT_EQ(ev[2], (Json{{"type", "state"}, {"listening", true}}));
    EXPECT_TRUE(own->inputOpen);
    EXPECT_FALSE(bridge->barge());
}

TEST_F(Endpoint, SilentVoiceProcessedMicrophoneGivesUpBargeIn) {
    start("live", {{"barge", true}});
    log();
    // Zeros only: the canceller passes silence.
    for (int i = 0; i < 20; ++i) {
        shared->push(frames(*shared, 4800, 0.0f));
        advance(0.1);
    }
    EXPECT_EQ(log(), Log{});
    Log seen;
    for (int i = 0; i < 20 && seen.empty(); ++i) {
        shared->push(frames(*shared, 4800, 0.0f));
        advance(0.1);
        seen = log();
    }
    EXPECT_GT(fp.loop.now(), 2.99);  // the first tick more than 3 s in
    EXPECT_LT(fp.loop.now(), 3.31);
    EXPECT_EQ(seen, (Log{"nobarge", "info", "state:on"}));  // no "state" false in between
    EXPECT_FALSE(hub->echoCancel());
    EXPECT_FALSE(bridge->barge());
    EXPECT_FALSE(shared->outputOpen);  // switching stopped the shared engine
    EXPECT_TRUE(own->inputOpen);

    // Later live sessions stay on the own engine.
    hear("好的。");
    advance(1);
    advance(0.3);
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back()["type"], "state");
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2]["echoCancel"], false);
}

TEST_F(Endpoint, AudibleVoiceProcessedMicrophoneKeepsBargeIn) {
    start("live", {{"barge", true}});
    log();
    for (int i = 0; i < 50; ++i) {
        shared->push(frames(*shared, 4800, i == 3 ? 0.01f : 0.0f));
        advance(0.1);
    }
    EXPECT_EQ(log(), Log{});
    EXPECT_TRUE(hub->echoCancel());
    EXPECT_TRUE(bridge->barge());
}

}  // namespace
}  // namespace wenmar::speechtest
