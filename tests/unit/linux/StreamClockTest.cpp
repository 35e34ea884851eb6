#include "platform/audio/linux/StreamClock.h"

#include <gtest/gtest.h>

using wenmar::platform::linux_::StreamClock;

// Output at 48 kHz written 480 frames at a time, 20 ms ahead of now. Jitter in the
// measurements is smoothed away; a stall (the queue ran dry, so the next frame is due before
// now) steps the clock to the measurement even when it is far below the jump threshold.
TEST(StreamClock, SmoothsJitterAndStepsOnAStall) {
    StreamClock clock;
    const double rate = 48000;
    double now = 100;
    int64_t frame = 0;
    EXPECT_DOUBLE_EQ(clock.timeOf(frame, now + 0.02, rate, now), 100.02);
    for (int k = 1; k <= 20; ++k) {
        frame += 480;
        now += 0.01;
        const double jitter = (k % 2 ? 1 : -1) * 0.002;
        EXPECT_NEAR(clock.timeOf(frame, now + 0.02 + jitter, rate, now), 100.02 + double(frame) / rate, 0.0002);
    }
    // The thread comes 25 ms late: the 20 ms queued ran out 5 ms ago and the next frame is
    // heard from now on, 5 ms later than its place.
    frame += 480;
    now += 0.035;
    const double stalled = now + 0.0005;
    EXPECT_DOUBLE_EQ(clock.timeOf(frame, stalled, rate, now), stalled);
    frame += 480;
    now += 0.01;
    EXPECT_NEAR(clock.timeOf(frame, stalled + 0.01, rate, now), stalled + 0.01, 1e-9);
    // Without the floor (input) the same small move is only followed slowly.
    StreamClock input;
    input.timeOf(0, 100, rate);
    EXPECT_NEAR(input.timeOf(480, 100.015, rate), 100.01 + 0.05 * 0.005, 1e-9);
}
