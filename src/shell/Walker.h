#pragma once
#include "platform/Platform.h"

namespace wenmar::shell {

class AppDelegate;

// Walking: "vel" sets the target speed and starts the 1/60 s walk timer; each tick
// eases the speed towards the target and moves the window sideways.
class Walker {
public:
    Walker(AppDelegate& delegate, const platform::Platform& platform) : d_(delegate), p_(platform) {}
    void vel(double v);
    void tick();

private:
    void stop();
    AppDelegate& d_;
    const platform::Platform& p_;
};

}  // namespace wenmar::shell
