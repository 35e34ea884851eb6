// The main thread while a recording is saved across file systems: the longest gap between
// the ticks of a 1 ms timer on the GLib loop, from "rec_stop" until "saved", with a merged
// movie of the given size. For comparison, the same move run on the main thread itself.
//   build/test/bench/bench_recording_save [MB] [temporary folder] [movies folder]
//   (default 150, /dev/shm, a folder beside the program: two file systems here)
#include "base/Base64.h"
#include "base/GLibLoop.h"
#include "base/Paths.h"
#include "platform/Platform.h"
#include "platform/media/MediaComposer.h"
#include "studio/MovieSaver.h"
#include "studio/StudioRecorder.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace wenmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A merge that writes a movie of the given size (the merge's own cost is not measured).
struct SizedComposer final : platform::MediaComposer {
    size_t bytes = 0;
    std::optional<platform::MergeFailure> combine(const platform::MergeRequest& r) override {
        std::ofstream out(r.output, std::ios::binary);
        std::vector<char> block(1 << 20, 'm');
        for (size_t done = 0; done < bytes; done += block.size()) out.write(block.data(), std::streamsize(block.size()));
        return std::nullopt;
    }
};

// Runs the loop until `done`, returning the longest gap between 1 ms ticks, in ms.
template <class Done>
double longestGap(Done done) {
    auto last = Clock::now();
    double worst = 0;
    guint tick = g_timeout_add(1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done()) {
        g_main_context_iteration(nullptr, TRUE);
        auto now = Clock::now();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    g_source_remove(tick);
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? size_t(std::atol(argv[1])) : 150;
    fs::path tmp = argc > 2 ? fs::path(argv[2]) : fs::path("/dev/shm");
    fs::path movies = argc > 3 ? fs::path(argv[3]) : base::paths::executableFolder() / "bench-movies";
    std::string tmpl = (tmp / "wenmar-bench-save-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::create_directories(movies);

    base::GLibLoop loop;
    SizedComposer composer;
    composer.bytes = mb << 20;
    platform::Platform p;
    p.loop = &loop;
    p.composer = &composer;
    std::vector<base::Json> sent;
    auto rec = std::make_shared<studio::StudioRecorder>(p, [&](const base::Json& m) { sent.push_back(m); }, nullptr);
    rec->setTempFolder(tmpl);
    rec->setMoviesFolder([&] { return movies; });

    rec->recordStart(1, "read");
    rec->recordChunk(base::encodeBase64("picture"));
    auto t0 = Clock::now();
    rec->recordStop();
    double worker = longestGap([&] {
        return std::any_of(sent.begin(), sent.end(), [](const base::Json& m) { return m.value("type", "") != "reply"; });
    });
    double total = std::chrono::duration<double>(Clock::now() - t0).count();
    std::string name;
    for (const auto& m : sent)
        if (m.value("type", "") != "reply") name = m.dump();

    // The same move on the main thread, as a save there would do it.
    auto movie = fs::path(tmpl) / "Wenmar-main.mp4";
    composer.combine({{}, std::nullopt, 0, movie});
    double main = 0;
    bool moved = false;
    loop.post([&] {
        auto t = Clock::now();
        auto r = studio::MovieSaver::save(movie, movies, "Wenmar main-thread.mp4");
        main = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        moved = r.ok;
        if (r.ok) fs::remove(r.saved);
    });
    longestGap([&] { return moved || main > 0; });

    std::printf("%zu MB movie, %s -> %s: stop to answer %.2f s, longest main-thread gap %.1f ms (%s)\n", mb,
                tmpl.c_str(), movies.c_str(), total, worker, name.c_str());
    std::printf("the same move on the main thread blocks it %.1f ms\n", main);
    std::printf("command: %s %zu %s %s\n", argv[0], mb, tmp.c_str(), movies.c_str());
    for (auto& e : fs::directory_iterator(movies))
        if (e.path().filename().string().starts_with("Wenmar ")) fs::remove(e.path());
    fs::remove_all(tmpl);
    return 0;
}
