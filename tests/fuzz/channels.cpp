// Every page channel of the shell on the fakes, fed arbitrary JSON: the message and
// some seconds of the run after it must neither crash nor send the page a script that
// is not UTF-8. The input picks the channel with its first byte.
#include "base/Files.h"
#include "base/Json.h"
#include "base/Utf8.h"
#include "fakes/FakePlatform.h"
#include "shell/AppDelegate.h"
#include "shell/MenuText.h"

#include <cstdlib>

using namespace wenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const channels[] = {"float", "ai", "speech", "tts", "studio"};
    if (size < 1) return 0;
    auto body = base::parseJson(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!body) return 0;

    fakes::FakePlatform fp;
    shell::setMenuZh(false);
    std::filesystem::create_directories(fp.dir / "web");
    base::atomicWrite(fp.dir / "web" / "index.html", "<p>page</p>");
    pagehost::WebFolderPlaces places;
    places.environment = (fp.dir / "web").string();
    {
        shell::AppDelegate delegate(fp.platform, places);
        delegate.applicationDidFinishLaunching();
        auto web = fp.webViews.last;
        if (!web) std::abort();
        web->post(channels[data[0] % 5], *body);
        fp.loop.advance(3.0);
        web->completeAll();
        fp.loop.advance(10.0);
        for (const auto& s : web->scripts)
            if (!base::isUtf8(s)) std::abort();
    }
    return 0;
}
