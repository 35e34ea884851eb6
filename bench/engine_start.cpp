// Sound that starts on an engine that has only played silence: play() → first sound on
// the default sink's monitor, and the buffer's "played" completion against the moment
// its end is heard. Without voice processing (her own output engine: the silence queued
// in the server is dropped) and with it (the shared engine while echo cancellation is on:
// every written frame stays, for the canceller's reference). Goal: ≤ 20 ms to the sound.
//
//   tests/harness/session build/test/bench/bench_engine_start [rounds]
#include "platform/audio/AudioEngine.h"
#include "platform/audio/linux/PulseAudioDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace wenmar;

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // the audio clock's
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The monitor: when the first audible sample was heard.
class Ear final : public platform::AudioDeviceClient {
public:
    std::atomic<double> firstLoud{0};
    uint32_t channels = 1;
    double rate = 48000;
    void renderOutput(float*, uint32_t, const platform::OutputTiming&) override {}
    void deliverInput(const float* s, uint32_t frames, double at) override {
        if (firstLoud.load() != 0) return;
        for (uint32_t i = 0; i < frames * channels; ++i)
            if (std::fabs(s[i]) > 0.01f) {
                firstLoud = at + double(i / channels) / rate;
                return;
            }
    }
    void deviceFailed(const platform::AudioError&) override {}
};

void waitFor(const std::function<bool()>& done, double seconds) {
    const double end = now() + seconds;
    while (!done() && now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct Figures {
    double heard = 0, completion = 0;
};

Figures measure(bool voiceProcessing, int rounds) {
    platform::linux_::PulseAudioEngineFactory engines;
    auto engine = engines.makeEngine();
    if (voiceProcessing) {
        if (auto e = engine->inputNode().setVoiceProcessingEnabled(true)) {
            std::fprintf(stderr, "voice processing: %s\n", e->text().c_str());
            return {};
        }
    }
    auto player = std::make_shared<platform::AudioPlayerNode>();
    engine->attach(player);
    const auto mono = platform::AudioFormat::standard(48000, 1);
    if (!engine->connect(*player, engine->mainMixerNode(), mono) || engine->start()) {
        std::fprintf(stderr, "the engine does not start\n");
        return {};
    }
    platform::linux_::PulseOptions mo;
    mo.source = "@DEFAULT_MONITOR@";
    std::vector<double> heard, completion;
    for (int r = 0; r < rounds; ++r) {
        platform::linux_::PulseAudioDevice monitor(mo);
        Ear ear;
        const auto f = monitor.inputFormat();
        ear.channels = std::max(1u, f.channels);
        ear.rate = f.sampleRate > 0 ? f.sampleRate : 48000;
        if (monitor.startInput(ear)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // only silence meanwhile
        const uint32_t frames = 9600;  // 0.2 s
        auto tone = platform::PcmBuffer::make(mono, frames);
        for (uint32_t i = 0; i < frames; ++i) tone->setSample(i, 0, 0.5f * float(std::sin(i * 0.06)));
        tone->setFrameLength(frames);
        std::atomic<double> played{0};
        player->scheduleBuffer(tone, [&] { played = now(); });
        const double t0 = now();
        player->play();
        waitFor([&] { return ear.firstLoud.load() > 0 && played.load() > 0; }, 3);
        if (ear.firstLoud.load() > 0) heard.push_back(ear.firstLoud.load() - t0);
        if (ear.firstLoud.load() > 0 && played.load() > 0)
            completion.push_back(played.load() - (ear.firstLoud.load() + double(frames) / 48000));
        player->stop();
        monitor.stop();
    }
    engine->stop();
    return {median(heard), median(completion)};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto own = measure(false, rounds);
    const auto shared = measure(true, rounds);
    std::printf("play() -> first sound on the monitor, median of %d: without voice processing %.1f ms, "
                "with it %.1f ms\n", rounds, own.heard * 1e3, shared.heard * 1e3);
    std::printf("\"played\" completion - its end heard: without voice processing %+.1f ms, with it %+.1f ms\n",
                own.completion * 1e3, shared.completion * 1e3);
    return 0;
}
