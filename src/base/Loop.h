#pragma once
#include <functional>
#include <memory>

namespace wenmar::base {

// A timer made by Loop::after or Loop::every. Invalidating it stops further firings;
// dropping the handle does not (the loop keeps the timer until it fires or is invalidated).
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};
using TimerHandle = std::shared_ptr<Timer>;

// The one way to reach the main thread. post() may be called from any thread;
// everything else belongs to the main thread.
class Loop {
public:
    using Fn = std::function<void()>;
    virtual ~Loop() = default;
    virtual void post(Fn fn) = 0;
    virtual TimerHandle after(double seconds, Fn fn) = 0;
    virtual TimerHandle every(double seconds, Fn fn) = 0;
    // Monotonic seconds; the clock of media time and of audio buffers.
    virtual double now() const = 0;
    // Seconds since the Unix epoch.
    virtual double wallNow() const = 0;
};

}  // namespace wenmar::base
