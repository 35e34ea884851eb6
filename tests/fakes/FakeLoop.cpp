/*
 * Runs timers on a clock that moves only inside advance(), so a test decides when each callback
 * runs. post() fills a queue under its own mutex, and drain() empties it. advance() drains before
 * the first timer and again after each one. The timers and the clock have no lock, so they belong
 * to one thread.
 */
#include "fakes/FakeLoop.h"

#include <algorithm>

namespace wenmar::fakes {

struct FakeLoop::Entry final : base::Timer {
    double due = 0, interval = 0;
    bool repeat = false;
    bool valid = true;
    unsigned long seq = 0;
    Fn fn;
    void invalidate() override { valid = false; }
    bool isValid() const override { return valid; }
};

void FakeLoop::post(Fn fn) {
    std::lock_guard lock(postMu_);
    posted_.push_back(std::move(fn));
}

base::TimerHandle FakeLoop::after(double seconds, Fn fn) {
    auto e = std::make_shared<Entry>();
    e->due = now_ + std::max(0.0, seconds);
    e->fn = std::move(fn);
    e->seq = seq_++;
    timers_.push_back(e);
    return e;
}

base::TimerHandle FakeLoop::every(double seconds, Fn fn) {
    auto e = std::make_shared<Entry>();
    // The floor keeps a zero interval from firing forever at one moment in advance().
    e->interval = std::max(1e-6, seconds);
    e->due = now_ + e->interval;
    e->repeat = true;
    e->fn = std::move(fn);
    e->seq = seq_++;
    timers_.push_back(e);
    return e;
}

void FakeLoop::drain() {
    for (;;) {
        Fn fn;
        {
            std::lock_guard lock(postMu_);
            if (posted_.empty()) return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs with postMu_ free, so the function may post more work, which this loop then picks
        // up.
        fn();
    }
}

void FakeLoop::advance(double seconds) {
    // The slack absorbs rounding: a 0.1 s repeat has its third firing due at 0.30000000000000004,
    // which advance(0.3) must still include.
    const double end = now_ + seconds + 1e-9;
    drain();
    for (;;) {
        std::erase_if(timers_, [](const auto& t) { return !t->valid; });
        std::shared_ptr<Entry> next;
        // Timers due at the same moment fire in the order they were made.
        for (auto& t : timers_)
            if (t->due <= end && (!next || t->due < next->due || (t->due == next->due && t->seq < next->seq)))
                next = t;
        if (!next) break;
        now_ = std::max(now_, next->due);
        if (next->repeat) {
            next->due += next->interval;
        } else {
            next->valid = false;
        }
        auto fn = next->fn;
        fn();
        drain();
    }
    now_ = std::max(now_, end - 1e-9);
}

size_t FakeLoop::pendingTimers() const {
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->valid; }));
}

}  // namespace wenmar::fakes
