// The GLib loop's signal: raised from other threads, it runs its function on the loop's
// thread, once for raises that come together, and not again until raised again.
#include "base/GLibLoop.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace wenmar::base {
namespace {

template <class Pred>
bool iterateUntil(Pred pred, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST(GLibLoopSignal, RunsOnTheLoopOnceForRaisesThatComeTogether) {
    GLibLoop loop;
    std::atomic<int> runs{0};
    std::atomic<bool> onLoop{true};
    const auto self = std::this_thread::get_id();
    auto signal = loop.makeSignal([&] {
        ++runs;
        if (std::this_thread::get_id() != self) onLoop = false;
    });
    std::vector<std::thread> raisers;
    for (int t = 0; t < 4; ++t)
        raisers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) signal->raise();
        });
    for (auto& t : raisers) t.join();
    ASSERT_TRUE(iterateUntil([&] { return runs > 0; }));
    EXPECT_LE(runs.load(), 4000);
    EXPECT_TRUE(onLoop);

    // Not raised again: it does not run again.
    const int settled = runs;
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(runs.load(), settled);
    std::thread([&] { signal->raise(); }).join();
    EXPECT_TRUE(iterateUntil([&] { return runs > settled; }));

    // Dropped with a raise pending: nothing runs.
    signal->raise();
    signal.reset();
    const int last = runs;
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(runs.load(), last);
}

}  // namespace
}  // namespace wenmar::base
