// The local-voice pipeline on the real PulseAudio engine, with a voice whose synthesis
// takes a set time (a sleep) and gives a set length of sound:
//   (a) its own cost: "speak" to "start" less the first piece's synthesis time;
//   (b) "speak" to "start" for 10 sentences over that for 1 sentence;
//   (c) the main thread's longest task while 100 sentences are split and synthesised;
//   (d) a 100 000-character answer of short sentences, and one with no sentence end, from
//       a voice that speaks 0.25 s per character: resident memory, its rise while it
//       plays for [play seconds] and after "stop", "speak" to "start" less the first
//       synthesis, and the longest main-thread task while it plays.
//
//   tests/harness/session build/dev/bench/bench_tts_pipeline [rounds] [synthesis ms] [play seconds] [characters]
#include "base/GLibLoop.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/Platform.h"
#include "platform/web/WebView.h"
#include "voice/AudioHub.h"
#include "voice/LocalVoice.h"
#include "voice/VoiceBridge.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace wenmar;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// With an odd count this is the true middle: the default 15 rounds give index 7. No values give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Resident memory of this process (MB).
double residentMB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Code points of a UTF-8 text.
size_t characters(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Synthesis that takes `work` seconds and gives `sound` seconds of a tone (or, once
// perCharacter is set, that many seconds for each character of the text).
class TimedVoice final : public voice::LocalVoice {
public:
    TimedVoice(double work, double sound) : LocalVoice("timed", 22050, {"zh"}), work_(work), sound_(sound) {}
    std::vector<float> synthesize(const std::string& text, const std::string&, float, const std::string&) const override {
        const double t0 = now();
        std::this_thread::sleep_for(std::chrono::duration<double>(work_));
        const double per = perCharacter.load();
        std::vector<float> v(size_t((per > 0 ? per * double(characters(text)) : sound_) * 22050));
        for (size_t i = 0; i < v.size(); ++i) v[i] = 0.2f * float((i / 50) % 2 ? 1 : -1);
        std::lock_guard lock(mu_);
        times_.push_back(now() - t0);
        begins_.push_back(t0);
        return v;
    }
    std::vector<double> times() const {
        std::lock_guard lock(mu_);
        return times_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        times_.clear();
        begins_.clear();
    }
    double firstBegin() const {
        std::lock_guard lock(mu_);
        return begins_.empty() ? 0 : begins_.front();
    }

    std::atomic<double> perCharacter{0};

private:
    double work_, sound_;
    mutable std::mutex mu_;
    // Mutable because synthesize is const and still has to record its times; mu_ guards both
    // lists.
    mutable std::vector<double> times_, begins_;
};

// Notes when each event reaches the page.
class ClockedView final : public platform::WebView {
public:
    void setDocumentStartScript(const std::string&) override {}
    // Finds events by their text in the script, without parsing it. The two fields are plain, so
    // this must run on the thread that pumps the loop and reads them.
    void evaluate(const std::string& script, platform::ScriptCompletion) override {
        if (script.find("\"type\":\"start\"") != std::string::npos) startAt = now();
        if (script.find("\"type\":\"end\"") != std::string::npos) ++ends;
    }
    bool load(const std::string&, double) override { return true; }
    void reload() override {}
    void setDrawsBackground(bool) override {}
    bool drawsBackground() const override { return true; }
    void setInspectable(bool) override {}
    void setFrame(const platform::Rect&) override {}
    double startAt = 0;
    int ends = 0;
};

// The GLib loop, timing every task it runs for the bridge.
class TimingLoop final : public base::Loop {
public:
    // Wraps the task so that its run time counts towards longest. The wrapper holds this, so the
    // loop object must outlive its queued tasks.
    void post(Fn fn) override {
        inner_.post([this, fn = std::move(fn)] { timed(fn); });
    }
    // Timer callbacks are handed on unwrapped, so their run time does not enter longest.
    base::TimerHandle after(double s, Fn fn) override { return inner_.after(s, std::move(fn)); }
    base::TimerHandle every(double s, Fn fn) override { return inner_.every(s, std::move(fn)); }
    std::shared_ptr<base::Signal> makeSignal(Fn fn) override {
        return inner_.makeSignal([this, fn = std::move(fn)] { timed(fn); });
    }
    double now() const override { return inner_.now(); }
    double wallNow() const override { return inner_.wallNow(); }
    // Public so that main can also time work it calls directly. The :: is needed because the
    // member now() hides the free function.
    void timed(const Fn& fn) {
        const double t0 = ::now();
        fn();
        longest = std::max(longest, ::now() - t0);
    }
    double longest = 0;

private:
    base::GLibLoop inner_;
};

template <class Pred>
bool pump(Pred pred, double seconds) {
    const double end = now() + seconds;
    while (!pred()) {
        if (now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Repeats one sentence without spaces; the full stop closing each copy is the only mark between
// them.
std::string sentences(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "今天天气很好我们出去走走。";
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const double work = (argc > 2 ? std::atof(argv[2]) : 30.0) / 1000.0;
    const double playFor = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 30.0;
    const int answerLength = argc > 4 ? std::max(1000, std::atoi(argv[4])) : 100000;

    TimingLoop loop;
    platform::linux_::PulseAudioEngineFactory audio;
    platform::Platform p;
    p.loop = &loop;
    p.audio = &audio;
    voice::AudioHub hub(audio.makeEngine());
    auto timed = std::make_shared<TimedVoice>(work, 1.0);
    voice::VoiceBridge::Setup setup;
    setup.hub = &hub;
    setup.loadVoice = [timed](const std::string& folder) -> std::shared_ptr<voice::LocalVoice> {
        return folder == "voice" ? timed : nullptr;
    };
    voice::VoiceBridge bridge(p, setup);
    auto view = std::make_shared<ClockedView>();
    bridge.setWebView(view);
    if (!pump([&] { return !bridge.intlLoading(); }, 10)) return 1;

    // Time from "speak" to "start" for a text of n sentences, and the first piece's synthesis.
    int requests = 0;
    auto toStart = [&](int n, double* firstSynthesis) {
        timed->clear();
        view->startAt = 0;
        const int ends = view->ends;
        const double t0 = now();
        bridge.onMessage({{"cmd", "speak"}, {"id", "b" + std::to_string(++requests)}, {"text", sentences(n)}});
        if (!pump([&] { return view->startAt > 0 || view->ends > ends; }, 10) || view->startAt == 0) {
            std::fprintf(stderr, "no \"start\": the sound server did not take the stream\n");
            std::exit(1);
        }
        const double took = view->startAt - t0;
        if (firstSynthesis) *firstSynthesis = timed->times().empty() ? 0 : timed->times().front();
        if (std::getenv("TTS_BENCH_DETAIL") && !timed->times().empty())
            std::fprintf(stderr, "before synthesis %.2f ms, after it %.2f ms\n", (timed->firstBegin() - t0) * 1e3,
                         (view->startAt - timed->firstBegin() - timed->times().front()) * 1e3);
        bridge.onMessage({{"cmd", "stop"}});
        pump([] { return false; }, work + 0.1);  // the piece in synthesis at the stop ends
        return took;
    };
    toStart(1, nullptr);  // the engine starts and the stream settles once

    std::vector<double> own, one, ten;
    for (int r = 0; r < rounds; ++r) {
        double synth = 0;
        const double t1 = toStart(1, &synth);
        own.push_back(t1 - synth);
        one.push_back(t1);
        ten.push_back(toStart(10, nullptr));
    }

    // The longest main-thread task while 100 sentences are split and the first of them are
    // synthesised, queued and played (synthesis keeps only a few pieces ahead).
    loop.longest = 0;
    timed->clear();
    const double t0 = now();
    loop.timed([&] { bridge.onMessage({{"cmd", "speak"}, {"id", "long"}, {"text", sentences(100)}}); });
    pump([&] { return bridge.segments().size() >= 5; }, 60);
    const double whole = now() - t0;
    const double stall = loop.longest;
    bridge.onMessage({{"cmd", "stop"}});
    pump([] { return false; }, 0.05);

    // (d) Long answers: 100 000 characters of short sentences, and of no sentence end.
    struct Long {
        const char* shape;
        bool sentences;
        double base = 0, peak = 0, afterStop = 0, own = 0, stall = 0;
    };
    std::vector<Long> longs = {{"short sentences", true}, {"no sentence end", false}};
    timed->perCharacter = 0.25;
    for (auto& l : longs) {
        const bool sentences = l.sentences;
        const std::string unit = sentences ? "今天天气很好我们出去走走。" : "今天天气很好我们出去走走";
        std::string text;
        while (int(characters(text)) + int(characters(unit)) <= answerLength) text += unit;
        pump([] { return false; }, 0.2);
        l.base = residentMB();
        timed->clear();
        view->startAt = 0;
        const double t0 = now();
        bridge.onMessage({{"cmd", "speak"}, {"id", std::string("long-") + (sentences ? "a" : "b")}, {"text", text}});
        text.clear();
        text.shrink_to_fit();
        if (!pump([&] { return view->startAt > 0; }, 120)) {
            std::fprintf(stderr, "no \"start\" for the long answer\n");
            return 1;
        }
        const auto times = timed->times();
        l.own = view->startAt - t0 - (times.empty() ? 0 : times.front());
        loop.longest = 0;
        const double end = now() + playFor;
        while (now() < end) {
            pump([] { return false; }, 0.1);
            l.peak = std::max(l.peak, residentMB());
        }
        l.stall = loop.longest;
        bridge.onMessage({{"cmd", "stop"}});
        pump([] { return false; }, work + 0.5);
        l.afterStop = residentMB();
    }
    timed->perCharacter = 0;

    std::printf("local-voice pipeline, %d rounds, synthesis %.0f ms per piece (medians):\n", rounds, work * 1000);
    std::printf("(a) speak -> start less the first synthesis: %.2f ms (goal <= 10 ms)\n", median(own) * 1000);
    std::printf("(b) speak -> start: 1 sentence %.2f ms, 10 sentences %.2f ms, ratio %.3f (goal <= 1.1)\n",
                median(one) * 1000, median(ten) * 1000, median(ten) / median(one));
    std::printf("(c) 100 sentences split, the first 5 played in %.2f s; longest main-thread task %.2f ms (goal <= 5 ms)\n",
                whole, stall * 1000);
    for (const auto& l : longs)
        std::printf("(d) %d characters, %s: resident %.0f MB, +%.0f MB at most while playing %.0f s (goal <= 150 MB), "
                    "+%.0f MB after stop; speak -> start less the first synthesis %.2f ms (goal <= 10 ms); "
                    "longest main-thread task %.2f ms (goal <= 5 ms)\n",
                    answerLength, l.shape, l.base, l.peak - l.base, playFor, l.afterStop - l.base, l.own * 1000, l.stall * 1000);
    std::printf("command: tests/harness/session build/dev/bench/bench_tts_pipeline %d %.0f %.0f %d\n", rounds, work * 1000, playFor,
                answerLength);
    return 0;
}
