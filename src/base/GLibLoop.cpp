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
        auto ms = static_cast<guint>(std::max(0.0, std::round(seconds * 1000.0)));
        // The source holds a strong reference until it is removed.
        auto* self = new std::shared_ptr<GTimer>(shared_from_this());
        id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GTimer::fire, self, &GTimer::release);
    }
    void invalidate() override {
        if (!valid_.exchange(false)) return;
        if (id_ != 0) {
            g_source_remove(id_);
            id_ = 0;
        }
    }
    bool isValid() const override { return valid_; }

private:
    static gboolean fire(gpointer data) {
        auto self = *static_cast<std::shared_ptr<GTimer>*>(data);
        if (!self->valid_) return G_SOURCE_REMOVE;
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

}  // namespace

void GLibLoop::post(Fn fn) {
    auto* box = new Fn(std::move(fn));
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

TimerHandle GLibLoop::every(double seconds, Fn fn) {
    auto t = std::make_shared<GTimer>(std::move(fn), true);
    t->start(seconds);
    return t;
}

double GLibLoop::now() const { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

double GLibLoop::wallNow() const { return static_cast<double>(g_get_real_time()) / 1e6; }

}  // namespace wenmar::base
