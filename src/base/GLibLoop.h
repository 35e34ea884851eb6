#pragma once
#include "base/Loop.h"

namespace wenmar::base {

// Loop on the GLib default main context (the one GTK runs).
class GLibLoop final : public Loop {
public:
    void post(Fn fn) override;
    TimerHandle after(double seconds, Fn fn) override;
    TimerHandle every(double seconds, Fn fn) override;
    std::shared_ptr<Signal> makeSignal(Fn fn) override;
    double now() const override;
    double wallNow() const override;
};

}  // namespace wenmar::base
