#pragma once
#include "base/Loop.h"

#include <deque>
#include <mutex>
#include <vector>

namespace wenmar::fakes {

// A loop in virtual time: nothing runs until the test advances the clock or drains
// the posted work. post() is safe from any thread.
class FakeLoop final : public base::Loop {
public:
    void post(Fn fn) override;
    base::TimerHandle after(double seconds, Fn fn) override;
    base::TimerHandle every(double seconds, Fn fn) override;
    double now() const override { return now_; }
    double wallNow() const override { return wallBase_ + now_; }

    // Runs posted work (and work it posts) without moving the clock.
    void drain();
    // Moves the clock forward, firing timers in time order and draining posted work.
    void advance(double seconds);
    size_t pendingTimers() const;

private:
    struct Entry;
    std::vector<std::shared_ptr<Entry>> timers_;
    std::mutex postMu_;
    std::deque<Fn> posted_;
    double now_ = 0.0;
    double wallBase_ = 1.7e9;
    unsigned long seq_ = 0;
};

}  // namespace wenmar::fakes
