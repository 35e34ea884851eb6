// A "start" on "speech" while the sound server has stopped answering (SIGSTOP): the
// longest stretch the main thread was held up (the largest gap between the ticks of a
// 10 ms GLib timer) until the microphone error reaches the page, and how long that error
// took. Each round on the own engine and on the shared one (barge-in), the server resumed
// and listening checked in between. Goal: no stretch over 50 ms.
//
//   tests/harness/session build/test/bench/bench_speech_stall [rounds]   (default 5)
#include "base/GLibLoop.h"
#include "fakes/FakePlatform.h"
#include "fakes/PulseDaemon.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/speech/linux/LinuxPermissions.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "voice/AudioHub.h"
#include "voice/SpeechBridge.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace wenmar;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A pulseaudio of the bench's own with a microphone "mic", stopped and resumed by pid.
class Server {
public:
    Server() {
        if (!daemon_.start({"module-null-sink sink_name=out rate=48000", "module-null-sink sink_name=feed rate=48000",
                            "module-remap-source source_name=mic master=feed.monitor"}))
            return;
        setenv("PULSE_SERVER", address().c_str(), 1);  // the permission check's too
        const std::string probe = "PULSE_SERVER='" + address() + "' timeout 5 pactl list short sources 2>/dev/null | grep -q mic";
        for (int i = 0; i < 100; ++i) {
            if (std::system(probe.c_str()) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        daemon_.end();
    }
    bool ok() const { return daemon_.ok(); }
    std::string address() const { return daemon_.address(); }
    void stop() { daemon_.stop(); }
    void resume() { daemon_.resume(); }

private:
    fakes::PulseDaemon daemon_{"stall"};
};

struct Ticker {
    Clock::time_point last = Clock::now();
    double longest = 0;
    static gboolean tick(gpointer self) {
        auto& t = *static_cast<Ticker*>(self);
        t.longest = std::max(t.longest, since(t.last));
        t.last = Clock::now();
        return G_SOURCE_CONTINUE;
    }
};

// Turns the loop until the page got an event of this type (true) or the time is up.
bool pumpUntil(fakes::FakeWebView& web, size_t& seen, const std::string& type, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        for (; seen < web.scripts.size(); ++seen)
            if (web.scripts[seen].find("\"type\":\"" + type + "\"") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Server server;
    if (!server.ok()) {
        std::fprintf(stderr, "pulseaudio could not be started\n");
        return 1;
    }
    fakes::FakePlatform fp;
    base::GLibLoop loop;
    auto recognizers = platform::linux_::makeSpeechRecognizers(std::vector<std::filesystem::path>{fp.dir / "asr"});
    auto permissions = platform::linux_::makePermissions();
    platform::linux_::PulseOptions options;
    options.server = server.address();
    platform::linux_::PulseAudioEngineFactory audio(options);
    fp.platform.loop = &loop;
    fp.platform.recognizers = recognizers.get();
    fp.platform.permissions = permissions.get();
    fp.platform.audio = &audio;
    voice::AudioHub hub(audio.makeEngine());
    voice::SpeechBridge bridge(fp.platform, hub);
    auto web = std::make_shared<fakes::FakeWebView>();
    bridge.setWebView(web);
    size_t seen = 0;

    struct Kind {
        const char* name;
        base::Json start;
        std::vector<double> held, answered;
    };
    std::vector<Kind> kinds{{"own engine", {{"cmd", "start"}, {"mode", "hold"}, {"lang", "en-US"}}, {}, {}},
                            {"shared engine", {{"cmd", "start"}, {"mode", "live"}, {"barge", true}, {"lang", "en-US"}}, {}, {}}};
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        for (auto& k : kinds) {
            // Listening works while the server answers.
            bridge.onMessage(k.start);
            if (!pumpUntil(*web, seen, "state", 10)) ++failures;
            bridge.onMessage({{"cmd", "cancel"}});
            pumpUntil(*web, seen, "state", 1);

            server.stop();
            Ticker ticker;
            const guint id = g_timeout_add(10, &Ticker::tick, &ticker);
            const auto sent = Clock::now();
            bridge.onMessage(k.start);
            const bool error = pumpUntil(*web, seen, "error", 15);
            k.answered.push_back(since(sent));
            k.held.push_back(std::max(ticker.longest, since(ticker.last)));
            g_source_remove(id);
            server.resume();
            if (!error) ++failures;
        }
    }
    for (const auto& k : kinds)
        std::printf("%s: main thread held up at most %.1f ms (median of %d rounds %.1f ms); error after %.2f s (median)\n",
                    k.name, *std::max_element(k.held.begin(), k.held.end()) * 1000, rounds, median(k.held) * 1000,
                    median(k.answered));
    std::printf("goal: no stretch over 50 ms; rounds without their event: %d\n", failures);
    return failures ? 1 : 0;
}
