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

// A wake-up of the main thread that an audio thread may raise: raise() neither allocates
// nor locks. The loop then runs the signal's function on the main thread; raises that
// come together may run it once. Dropping the handle (main thread) ends it.
class Signal {
public:
    virtual ~Signal() = default;
    virtual void raise() = 0;
};

// The one way to reach the main thread. post() may be called from any thread;
// everything else belongs to the main thread.
class Loop {
public:
    using Fn = std::function<void()>;
    virtual ~Loop() = default;
    virtual void post(Fn fn) = 0;
    virtual TimerHandle after(double seconds, Fn fn) = 0;
    virtual TimerHandle every(double seconds, Fn fn) = 0;
    // A signal whose raise() runs fn on the main thread. Loops that cannot wake without
    // allocating post fn for every raise.
    virtual std::shared_ptr<Signal> makeSignal(Fn fn);
    // Monotonic seconds; the clock of media time and of audio buffers.
    virtual double now() const = 0;
    // Seconds since the Unix epoch.
    virtual double wallNow() const = 0;
};

namespace detail {
class PostingSignal final : public Signal {
public:
    PostingSignal(Loop& loop, Loop::Fn fn) : loop_(loop), fn_(std::move(fn)) {}
    void raise() override { loop_.post(fn_); }

private:
    Loop& loop_;
    Loop::Fn fn_;
};
}  // namespace detail

inline std::shared_ptr<Signal> Loop::makeSignal(Fn fn) { return std::make_shared<detail::PostingSignal>(*this, std::move(fn)); }

}  // namespace wenmar::base
