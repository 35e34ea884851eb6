// The composition root: builds the Linux platform and hands it to the delegate.
#include "pagehost/WebFolder.h"
#include "platform/desktop/App.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/web/linux/RecorderElements.h"
#include "shell/AppDelegate.h"
#include "shell/MenuText.h"
#include "voice/AudioHub.h"

#include "base/Loop.h"
#include "base/Paths.h"

#include <cstdio>
#include <cstdlib>

using namespace wenmar;

int main(int argc, char** argv) {
    // Changes the environment: before any thread of ours runs.
    platform::linux_::addRecorderElements();
    // Everything below borrows from this object, so it is declared first and destroyed last.
    auto lp = platform::linux_::LinuxPlatform::create(&argc, &argv);
    if (!lp) {
        std::fprintf(stderr, "wenmar: cannot open the display\n");
        return 1;
    }
    const platform::Platform& p = lp->platform();

    voice::AudioHub::use(p.audio);
    shell::setMenuZh(shell::chineseFirst(p.app->preferredLanguages()));
    (void)shell::menuEn();

    pagehost::WebFolderPlaces places;
    // getenv gives null when the variable is unset, and a null must not be assigned here; the
    // place then keeps its default.
    if (const char* env = std::getenv("KIVO_WEB")) places.environment = env;
    places.executableFolder = base::paths::executableFolder();
    places.developmentFolder = pagehost::developmentWebFolder(places.executableFolder);

    {
        // The inner block destroys the delegate while the platform it refers to still exists.
        shell::AppDelegate delegate(p, places);
        p.app->setActivationPolicy(platform::ActivationPolicy::Accessory);
        // Queued before run(), so launching happens inside the running loop. The task holds the
        // delegate by reference, which is valid because run() returns before the block ends.
        p.loop->post([&delegate] { delegate.applicationDidFinishLaunching(); });
        p.app->run();
    }
    return 0;
}
