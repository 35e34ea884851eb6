// Start/stop storms: the page sends "start" and "stop" back to back, in live mode with
// barge-in, on the real parts (PulseAudio engines, pocketsphinx, the Linux permissions,
// the GLib main loop). Resident memory before, after the storm and after "cancel", the
// same for a storm of "resume"s (sessions begun back to back), and the record streams
// still open at the end.
//
//   bench_speech_storm [pairs]     (default 100; needs a PulseAudio server with a source
//                                   that is no monitor, as in tests/harness/session)
#include "base/GLibLoop.h"
#include "fakes/FakePlatform.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/speech/linux/LinuxPermissions.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "voice/AudioHub.h"
#include "voice/SpeechBridge.h"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace wenmar;
using Clock = std::chrono::steady_clock;

namespace {

double residentMB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void pumpFor(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fakes::FakePlatform fp;
    base::GLibLoop loop;
    auto recognizers = platform::linux_::makeSpeechRecognizers(std::vector<std::filesystem::path>{fp.dir / "asr"});
    auto permissions = platform::linux_::makePermissions();
    platform::linux_::PulseAudioEngineFactory audio;
    fp.platform.loop = &loop;
    fp.platform.recognizers = recognizers.get();
    fp.platform.permissions = permissions.get();
    fp.platform.audio = &audio;
    voice::AudioHub hub(audio.makeEngine());
    voice::SpeechBridge bridge(fp.platform, hub);
    auto web = std::make_shared<fakes::FakeWebView>();
    bridge.setWebView(web);
    const base::Json start{{"cmd", "start"}, {"mode", "live"}, {"barge", true}, {"lang", "en-US"}};

    // One session first, so the model is loaded and the engines have run once.
    bridge.onMessage(start);
    pumpFor(2.0);
    bridge.onMessage({{"cmd", "stop"}});
    pumpFor(1.5);
    const double before = residentMB();
    const auto t0 = Clock::now();
    const auto cpu0 = std::clock();
    // As a page in a hurry sends them: all in one go, the loop turning only after.
    for (int i = 0; i < pairs; ++i) {
        bridge.onMessage(start);
        bridge.onMessage({{"cmd", "stop"}});
    }
    const double stormSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    pumpFor(2.0);
    const double cores = double(std::clock() - cpu0) / CLOCKS_PER_SEC / (stormSeconds + 2.0);
    const double after = residentMB();
    bridge.onMessage({{"cmd", "cancel"}});
    pumpFor(2.0);
    const double cancelled = residentMB();
    std::printf("%d start/stop pairs in live mode with barge-in (%.2f s)\n", pairs, stormSeconds);
    std::printf("resident memory: %.0f MB before, %.0f MB 2 s after the storm (%+.0f MB), %.0f MB after cancel (%+.0f MB)\n",
                before, after, after - before, cancelled, cancelled - before);
    std::printf("cpu: %.2f cores over the storm and the 2 s after it\n", cores);
    // Sessions begun back to back: a live session and 100 "resume"s, each of which ends
    // the session in hand and begins the next one at once.
    bridge.onMessage(start);
    pumpFor(1.0);
    const double beforeResume = residentMB();
    for (int i = 0; i < pairs; ++i) bridge.onMessage({{"cmd", "resume"}});
    pumpFor(2.0);
    const double afterResume = residentMB();
    bridge.onMessage({{"cmd", "cancel"}});
    pumpFor(2.0);
    std::printf("%d resumes in live mode: %.0f MB before, %.0f MB 2 s after (%+.0f MB), %.0f MB after cancel (%+.0f MB)\n",
                pairs, beforeResume, afterResume, afterResume - beforeResume, residentMB(), residentMB() - beforeResume);
    int began = 0, errors = 0;
    std::string firstError;
    for (const auto& script : web->scripts) {
        began += script.find("\"listening\":true") != std::string::npos;
        if (script.find("\"error\"") != std::string::npos && errors++ == 0) firstError = script;
    }
    std::printf("sessions begun: %d, errors: %d %s\n", began, errors, firstError.c_str());
    std::fflush(stdout);
    return std::system("echo \"record streams open: $(pactl list short source-outputs | grep -c protocol-native)\"") == 0 ? 0 : 1;
}
