#pragma once
#include "platform/Platform.h"
#include "platform/web/WebView.h"

namespace wenmar::shell {

class AppDelegate;

// Every 0.05 s in the float scene: asks the page whether the pointer is over her and
// lets the window take mouse events only then; elsewhere clicks reach what is below.
class ClickThroughProbe {
public:
    ClickThroughProbe(AppDelegate& delegate, const platform::Platform& platform) : d_(delegate), p_(platform) {}
    void probe();

    // How the page's answer reads: a number whose integer part is not 0, or true.
    static bool isHit(const platform::ScriptResult& result);

private:
    void setIgnores(bool ignores);
    bool buttonHeld() const;
    AppDelegate& d_;
    const platform::Platform& p_;
};

}  // namespace wenmar::shell
