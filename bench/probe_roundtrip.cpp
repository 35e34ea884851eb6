// The click-through probe's round trip on the real parts: the point call evaluated
// in a WebKitGTK page, its answer read, and the float panel's input shape applied
// (the X server has processed it). Run inside the test session:
//     tests/harness/session build/dev/bench/bench_probe_roundtrip [runs]
#include "base/NumberText.h"
#include "platform/desktop/linux/GtkPanel.h"
#include "platform/web/linux/WebKitView.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace wenmar;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "needs an X display (run it in tests/harness/session)\n");
        return 1;
    }
    platform::linux_::WebKitViewFactory views;
    auto web = views.makeWebView({0, 0, 800, 600}, {});
    platform::WindowSpec spec;
    spec.frame = {100, 100, 800, 600};
    spec.borderless = true;
    spec.nonActivating = true;
    spec.opaque = false;
    spec.ignoresMouseEvents = true;
    platform::linux_::GtkPanel panel(spec, true);
    panel.setContent(web);
    web->setDrawsBackground(false);
    panel.orderFrontRegardless();
    web->load("about:blank", 10);

    auto spin = [](const bool& done) {
        auto end = Clock::now() + std::chrono::seconds(20);
        while (!done && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
        return done;
    };
    // The page's point call: on her in the left half.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        bool done = false;
        web->evaluate("window.__floatPt=function(x,y){return x<400?1:0};1", [&](const platform::ScriptResult& r) {
            ready = r.ok();
            done = true;
        });
        spin(done);
    }
    if (!ready) {
        std::fprintf(stderr, "the page never answered\n");
        return 1;
    }

    std::vector<double> ms;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < runs; ++i) {
        double x = (i % 2) ? 600.5 : 200.5;  // alternate, so the shape changes every time
        bool done = false;
        auto t0 = Clock::now();
        web->evaluate("window.__floatPt?window.__floatPt(" + base::numberText(x) + ",300.0):0",
                      [&](const platform::ScriptResult& r) {
                          bool hit = r.value && r.value->is_number() && r.value->get<double>() != 0;
                          if (panel.ignoresMouseEvents() == hit) panel.setIgnoresMouseEvents(!hit);
                          gdk_display_sync(display);
                          ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                          done = true;
                      });
        spin(done);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("probe round trip (evaluation sent -> input shape applied), %zu runs: median %.2f ms, "
                "90th percentile %.2f ms, max %.2f ms\n",
                ms.size(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    return 0;
}
