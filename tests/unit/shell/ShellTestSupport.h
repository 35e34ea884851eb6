#pragma once
#include "base/Files.h"
#include "fakes/FakePlatform.h"
#include "shell/AppDelegate.h"
#include "shell/MenuText.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace wenmar::shelltest {

// One run of the shell on fakes: a page folder named by KIVO_WEB, a stored scene if
// given, English menus.
struct Shell {
    explicit Shell(std::optional<std::string> scene = std::nullopt, bool launchNow = true) {
        shell::setMenuZh(false);
        std::filesystem::create_directories(fp.dir / "web");
        EXPECT_TRUE(base::atomicWrite(fp.dir / "web" / "index.html", "<p>page</p>"));
        places.environment = (fp.dir / "web").string();
        if (scene) fp.defaults->set("sceneMode", *scene);
        if (launchNow) launch();
    }
    // Then, unless told not to, what the launch left for the main loop, as the loop would.
    void launch(bool thenRunLoop = true) {
        if (!d) d = std::make_unique<shell::AppDelegate>(fp.platform, places);
        d->applicationDidFinishLaunching();
        if (thenRunLoop) fp.loop.drain();
        web = fp.webViews.last;
    }
    fakes::FakeWindow* win() const { return fp.windows.last(); }
    size_t windowsMade() const { return fp.windows.made.size(); }
    bool postFloat(const base::Json& body) { return web && web->post("float", body); }

    // Declared before d, which is built on it, so it is destroyed after d.
    fakes::FakePlatform fp;
    pagehost::WebFolderPlaces places;
    std::unique_ptr<shell::AppDelegate> d;
    std::shared_ptr<fakes::FakeWebView> web;
};

}  // namespace wenmar::shelltest
