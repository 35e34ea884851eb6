// Every page channel of the shell on the fakes, fed arbitrary JSON: the message and
// some seconds of the run after it must neither crash nor send the page a script that
// is not UTF-8. The input picks the channel with its first byte.
#include "base/Files.h"
#include "base/Json.h"
#include "base/Utf8.h"
#include "fakes/FakeMedia.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSpeech.h"
#include "fakes/NullAudioDevice.h"
#include "shell/AppDelegate.h"
#include "shell/MenuText.h"

#include <cstdlib>
#include <string>

using namespace wenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const channels[] = {"float", "ai", "speech", "tts", "studio"};
    if (size < 1) return 0;
    auto body = base::parseJson(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!body) return 0;

    // Before anything asks GLib for them (it keeps the first answer): the recordings'
    // private folders and the videos folder are the fuzzer's own, never the user's.
    static const bool privateFolders = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wenmar-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        setenv("TMPDIR", tmpl.c_str(), 1);
        setenv("HOME", tmpl.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
        static const std::string folder = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)privateFolders;

    fakes::FakePlatform fp;
    // The services the Linux platform always has: the recordings reach their audio file
    // and their merge.
    fakes::FakeAudioFileWriterFactory files;
    fakes::FakeMediaComposer composer;
    fakes::FakePermissions permissions;
    fakes::FakeAudioEngineFactory engines;
    fp.platform.audioFiles = &files;
    fp.platform.composer = &composer;
    fp.platform.permissions = &permissions;
    fp.platform.audio = &engines;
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
