/*
 * Runs callbacks on GLib's default main context, as posted functions, timers and signals, all at
 * default priority. Each kind is a GLib source that keeps its callback on the heap until the
 * source is removed or the signal is destroyed. Callbacks are run from a copy or a held reference
 * where they may drop the object that owns them.
 */
#include "base/GLibLoop.h"

#include <glib.h>

#include <atomic>
#include <cmath>

namespace wenmar::base {
namespace {

class GTimer final : public Timer, public std::enable_shared_from_this<GTimer> {
public:
    GTimer(Loop::Fn fn, bool repeat) : fn_(std::move(fn)), repeat_(repeat) {}
    ~GTimer() override = default;

    void start(double seconds) {
        // Rounds to whole milliseconds and lifts negatives to zero: 0.25 becomes 250, and 0.0004
        // becomes 0, due at the next turn of the loop.
        auto ms = static_cast<guint>(std::max(0.0, std::round(seconds * 1000.0)));
        // The source holds a strong reference until it is removed.
        auto* self = new std::shared_ptr<GTimer>(shared_from_this());
        id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GTimer::fire, self, &GTimer::release);
    }
    void invalidate() override {
        // The exchange lets only the first call go on to remove the source.
        if (!valid_.exchange(false)) return;
        if (id_ != 0) {
            g_source_remove(id_);
            id_ = 0;
        }
    }
    bool isValid() const override { return valid_; }

private:
    static gboolean fire(gpointer data) {
        // This copy keeps the timer alive when the callback invalidates it, which removes the
        // source and deletes the box data points to.
        auto self = *static_cast<std::shared_ptr<GTimer>*>(data);
        if (!self->valid_) return G_SOURCE_REMOVE;
        // A one-shot is marked spent before its callback, so invalidate() from inside it returns
        // at once and leaves removal to the return value.
        if (!self->repeat_) {
            self->valid_ = false;
            self->id_ = 0;
        }
        auto fn = self->fn_;  // the callback may invalidate the timer
        fn();
        if (!self->repeat_ || !self->valid_) {
            self->id_ = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<GTimer>*>(data); }

    Loop::Fn fn_;
    bool repeat_;
    std::atomic<bool> valid_{true};
    guint id_ = 0;
};

// A source of the default context that is ready while its flag is up; raising it only
// sets the flag and wakes the context (an eventfd write).
class GSignal final : public Signal {
public:
    explicit GSignal(Loop::Fn fn) {
        static GSourceFuncs funcs = {&GSignal::prepare, &GSignal::check, &GSignal::dispatch, nullptr, nullptr, nullptr};
        source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
        // GLib hands out raw zeroed memory and runs no constructors, so the atomic is built in
        // place and the function is kept behind a pointer.
        new (&source_->up) std::atomic<bool>(false);
        source_->fn = new Loop::Fn(std::move(fn));
        g_source_set_priority(&source_->base, G_PRIORITY_DEFAULT);
        g_source_attach(&source_->base, nullptr);
    }
    ~GSignal() override {
        // Destroying detaches the source from the context; the unref below then drops the
        // reference held since g_source_new.
        g_source_destroy(&source_->base);
        delete source_->fn;
        source_->fn = nullptr;
        g_source_unref(&source_->base);
    }
    void raise() override {
        source_->up.store(true, std::memory_order_release);
        // The loop may be asleep in poll with no timeout, and the flag alone would not wake it.
        g_main_context_wakeup(nullptr);
    }

private:
    struct Source {
        // Must stay the first member, as GSource pointers are cast to Source and back.
        GSource base;
        std::atomic<bool> up;
        Loop::Fn* fn;
    };
    static gboolean prepare(GSource* s, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<Source*>(s)->up.load(std::memory_order_acquire);
    }
    static gboolean check(GSource* s) { return reinterpret_cast<Source*>(s)->up.load(std::memory_order_acquire); }
    static gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
        auto* self = reinterpret_cast<Source*>(s);
        // Lowered before the call, so a raise during the callback brings another run. Raises that
        // pile up before this point share one.
        self->up.store(false, std::memory_order_release);
        if (self->fn) {
            auto fn = *self->fn;  // the function may drop the signal
            fn();
        }
        return G_SOURCE_CONTINUE;
    }
    Source* source_;
};

}  // namespace

std::shared_ptr<Signal> GLibLoop::makeSignal(Fn fn) { return std::make_shared<GSignal>(std::move(fn)); }

void GLibLoop::post(Fn fn) {
    auto* box = new Fn(std::move(fn));
    // The destroy notify frees the box after the run, and also if the source is removed without
    // running.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<Fn*>(data); });
}

TimerHandle GLibLoop::after(double seconds, Fn fn) {
    auto t = std::make_shared<GTimer>(std::move(fn), false);
    t->start(seconds);
    return t;
}

// The source holds its own reference, so dropping the handle does not stop the timer; invalidate()
// does.
TimerHandle GLibLoop::every(double seconds, Fn fn) {
    auto t = std::make_shared<GTimer>(std::move(fn), true);
    t->start(seconds);
    return t;
}

double GLibLoop::now() const { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

double GLibLoop::wallNow() const { return static_cast<double>(g_get_real_time()) / 1e6; }

}  // namespace wenmar::base
