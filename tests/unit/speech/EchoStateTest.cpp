// What the echo canceller has learnt of the room is kept while the shared engine runs:
// each new utterance of live listening starts with it, not from nothing.
#include "SpeechFixture.h"

namespace wenmar::speechtest {
namespace {

using EchoState = SpeechFixture;

TEST_F(EchoState, CancellerKeepsWhatItLearntAcrossUtterances) {
    fakes::SubtractingCanceller* made = nullptr;
    int madeCount = 0;
    shared->makeCanceller = [&]() -> std::unique_ptr<platform::EchoCanceller> {
        auto c = std::make_unique<fakes::SubtractingCanceller>();
        made = c.get();
        ++madeCount;
        return c;
    };
    start("live", {{"barge", true}});
    ASSERT_TRUE(made);
    ASSERT_TRUE(bridge->running());
    const int resets = made->resets;
    for (int i = 0; i < 3; ++i) {
        hear("hello there", true);
        advance(0.3);  // the next utterance begins
        ASSERT_TRUE(bridge->running()) << i;
    }
    EXPECT_EQ(madeCount, 1);
    EXPECT_EQ(made->resets, resets);
}

}  // namespace
}  // namespace wenmar::speechtest
