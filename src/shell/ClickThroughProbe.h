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
    void answered(long id, const platform::ScriptResult& result);

    // One question at a time, and never more than half of the page's time: after an
    // answer that took t, the next question waits t. One unanswered for kGiveUp is given
    // up and a new one asked, but only one given-up question is left out at a time (a
    // page slower than kGiveUp must not pile them up), and it counts as lost after kLost.
    static constexpr double kGiveUp = 0.5;
    static constexpr double kLost = 5.0;
    long asked_ = 0;          // number of the latest question
    bool waiting_ = false;    // the latest question is unanswered
    double askedAt_ = 0;
    long givenUp_ = 0;        // a given-up question still out, or 0
    double givenUpAt_ = 0;    // when it was asked
    double nextAt_ = 0;       // no question before this time
    AppDelegate& d_;
    const platform::Platform& p_;
};

}  // namespace wenmar::shell
