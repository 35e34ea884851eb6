// System voices: first sound after "speak", directly and through the shared engine,
// against espeak-ng's own time to synthesise the first clause; and how that grows from
// one sentence to ten (espeak-ng streams, so it should not).
//
//   tests/harness/session build/dev/bench/bench_system_voice [rounds]
//
// "First sound" is the moment the first audible sample is handed to the sound server
// (the output stream's write request); the stream's own latency until it is heard is
// printed apart. espeak-ng's own time is measured in a child process on the bare library:
// espeak_Synth → the first audio block, with the same voice, rate and block size.
// Last, "start" of a direct utterance on a stream just opened against the moment its
// first sound is heard on the default sink's monitor (goal: within 15 ms).
#include "base/GLibLoop.h"
#include "fakes/FakePlatform.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/speech/linux/EspeakSynthesizer.h"
#include "voice/AudioHub.h"
#include "voice/VoiceBridge.h"

#include <espeak-ng/speak_lib.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace wenmar;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kVoice = "gmw/en-US+f3";  // what femaleSystemVoice picks for en-US

// Cycles through the ten sentences, so n = 11 starts again at the first. Every text opens with the
// same sentence, which keeps the first clause of a one-sentence and a ten-sentence request
// identical and makes their times comparable.
std::string sentences(int n) {
    static const char* const s[] = {
        "Hello there, how are you today?", "The weather is lovely this morning.", "Shall we go for a walk later?",
        "I made some tea for both of us.",  "Tell me what you would like to do.",  "There is a new book on the shelf.",
        "The cat is sleeping on the sofa.", "We could cook dinner together.",      "It might rain in the afternoon.",
        "Let me know when you are ready.",
    };
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string(s[i % 10]);
    return out;
}

// Seconds on the steady clock. These values are later subtracted from presentation and capture
// times reported by the sound devices, so both must count from the same origin.
double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Takes a copy because it sorts. An even count yields the upper of the two middle values: with
// four entries it returns the third smallest. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- espeak-ng alone, in a child process (the library belongs to one thread of a process).
double rawFirstBlock;
// Passes its result through a global that rawTimes clears before each espeak_Synth. Returning 1
// makes espeak-ng abandon the rest of the text, so later sentences are not synthesised once the
// time is noted. A null wav, which marks the end of synthesis, is skipped. The threshold matches
// TimingDevice's 1e-4: of 32768, a sample of 3 is about 0.00009 and one of 4 about 0.00012.
int rawCallback(short* wav, int samples, espeak_EVENT*) {
    // The first block that holds an audible sample is all we time.
    for (int i = 0; wav && i < samples && rawFirstBlock == 0; ++i)
        if (std::abs(wav[i]) > 3) rawFirstBlock = now();
    return rawFirstBlock == 0 ? 0 : 1;
}

// Forks a child that runs espeak-ng and sends back two medians in seconds, for one sentence and
// for ten. If the pipe or the fork fails, or the child dies early, the result is {0, 0}: after a
// failed fork the parent holds no write end any more, so its read meets end of file.
std::pair<double, double> rawTimes(int rounds) {
    int fds[2];
    if (pipe(fds) != 0) return {0, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double out[2] = {0, 0};
        // With DONT_EXIT a failed initialisation returns an error instead of ending the process,
        // so the child still reaches the write below and reports zeros.
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT) > 0) {
            espeak_SetSynthCallback(&rawCallback);
            espeak_SetVoiceByName(kVoice);
            espeak_SetParameter(espeakRATE, espeakRATE_NORMAL, 0);
            espeak_SetParameter(espeakPITCH, 50, 0);
            for (int k = 0; k < 2; ++k) {
                const std::string text = sentences(k == 0 ? 1 : 10);
                std::vector<double> t;
                for (int r = 0; r < rounds + 1; ++r) {
                    rawFirstBlock = 0;
                    const double t0 = now();
                    // The length includes the terminating zero. In synchronous mode the call
                    // returns only after its callbacks have run, so rawFirstBlock is settled when
                    // the next line reads it.
                    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
                    if (r > 0) t.push_back(rawFirstBlock - t0);  // the first round warms up
                }
                out[k] = median(t);
            }
        }
        // _exit leaves without running exit handlers or flushing stdio buffers inherited from the
        // parent, which would otherwise act a second time in the child.
        if (write(fds[1], out, sizeof out) != sizeof out) _exit(1);
        _exit(0);
    }
    // The parent has to drop its own write end first; while it stays open, a child that died
    // without writing would leave the read below waiting forever.
    close(fds[1]);
    double in[2] = {0, 0};
    if (read(fds[0], in, sizeof in) != sizeof in) in[0] = in[1] = 0;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return {in[0], in[1]};
}

// ---- A sound device that notes when the first audible sample goes to the server.
struct FirstSound {
    // When the sample was handed over, on the clock of now(). Zero means nothing audible yet, and
    // the main thread polls this field to learn that a sound came.
    std::atomic<double> handed{0};
    // When that same sample is due at the ear, according to the device's output timing.
    std::atomic<double> heard{0};
    // Call it only when the output has gone quiet: a loud sample left over from the previous
    // utterance would be taken for the first one of the next.
    void arm() {
        handed = 0;
        heard = 0;
    }
};

// Puts itself between a real device and its client: the inner device gets this object as its
// client, and each callback is passed on to the client given to startOutput or startInput.
// Playback therefore runs as usual while the rendered samples are inspected on their way out.
class TimingDevice final : public platform::AudioDevice, private platform::AudioDeviceClient {
public:
    TimingDevice(std::unique_ptr<platform::AudioDevice> inner, FirstSound& first) : inner_(std::move(inner)), first_(first) {}
    platform::AudioFormat outputFormat() override { return inner_->outputFormat(); }
    platform::AudioFormat inputFormat() override { return inner_->inputFormat(); }
    std::optional<platform::AudioError> startOutput(platform::AudioDeviceClient& client) override {
        // The client, channel count and rate are set before the inner device starts, because
        // renderOutput may be called from then on and uses all three.
        out_ = &client;
        // At least one channel, since renderOutput divides by this number.
        channels_ = std::max(1u, inner_->outputFormat().channels);
        rate_ = inner_->outputFormat().sampleRate;
        return inner_->startOutput(*this);
    }
    std::optional<platform::AudioError> startInput(platform::AudioDeviceClient& client) override {
        in_ = &client;
        return inner_->startInput(*this);
    }
    void stop() override { inner_->stop(); }
    std::unique_ptr<platform::EchoCanceller> makeEchoCanceller(platform::AudioError& e) override {
        return inner_->makeEchoCanceller(e);
    }

private:
    // The client fills the buffer first, then it is scanned. After a hit the scan is skipped until
    // arm() clears the mark, so later blocks cost one atomic load.
    void renderOutput(float* s, uint32_t frames, const platform::OutputTiming& timing) override {
        if (out_) out_->renderOutput(s, frames, timing);
        if (first_.handed.load() != 0) return;
        for (uint32_t i = 0; i < frames * channels_; ++i)
            if (std::fabs(s[i]) > 1e-4f) {
                // Samples are interleaved, so dividing the index by the channel count gives the
                // frame: index 961 in stereo is frame 480, 10 ms after the block's presentation
                // time at 48 kHz. This is stored before handed, because whoever sees handed set
                // goes on to read heard.
                first_.heard = timing.presentationTime + double(i / channels_) / rate_;
                first_.handed = now();
                return;
            }
    }
    void deliverInput(const float* s, uint32_t frames, double t) override {
        if (in_) in_->deliverInput(s, frames, t);
    }
    void deviceFailed(const platform::AudioError& e) override {
        if (out_) out_->deviceFailed(e);
        // A client that serves both directions is told of the failure once, not twice.
        if (in_ && in_ != out_) in_->deviceFailed(e);
    }
    std::unique_ptr<platform::AudioDevice> inner_;
    FirstSound& first_;
    platform::AudioDeviceClient* out_ = nullptr;
    platform::AudioDeviceClient* in_ = nullptr;
    uint32_t channels_ = 2;
    double rate_ = 48000;
};

class TimingFactory final : public platform::AudioEngineFactory {
public:
    explicit TimingFactory(FirstSound& first) : first_(first) {}
    // Every engine gets a device of its own, but all of them report to the one FirstSound, so the
    // earliest audible sample from whichever engine counts.
    std::unique_ptr<platform::AudioEngine> makeEngine() override {
        return std::make_unique<platform::AudioEngine>(
            std::make_unique<TimingDevice>(std::make_unique<platform::linux_::PulseAudioDevice>(), first_));
    }

private:
    FirstSound& first_;
};

// Forwards to the real synthesizer and notes when the first rendered buffer comes.
class TimingSynth final : public platform::SpeechSynthesizer {
public:
    TimingSynth(platform::SpeechSynthesizer& inner, std::atomic<double>& firstBuffer) : inner_(inner), first_(firstBuffer) {}
    std::vector<platform::SpeechVoice> voices() const override { return inner_.voices(); }
    float defaultRate() const override { return inner_.defaultRate(); }
    float minimumRate() const override { return inner_.minimumRate(); }
    float maximumRate() const override { return inner_.maximumRate(); }
    void setDelegate(platform::SpeechSynthesizerDelegate* d) override { inner_.setDelegate(d); }
    void speak(std::shared_ptr<const platform::SpeechUtterance> u) override { inner_.speak(std::move(u)); }
    // Only this route is timed; speak() passes straight through. firstBuffer therefore stays 0
    // when an utterance is played directly. The wrapped callback holds this object, which must
    // outlive any write still running.
    void write(std::shared_ptr<const platform::SpeechUtterance> u, BufferCallback cb) override {
        inner_.write(std::move(u), [this, cb = std::move(cb)](std::shared_ptr<platform::PcmBuffer> b) {
            if (first_.load() == 0) first_ = now();
            cb(std::move(b));
        });
    }
    void stopSpeaking() override { inner_.stopSpeaking(); }

private:
    platform::SpeechSynthesizer& inner_;
    std::atomic<double>& first_;
};

// Notes the host time of the first sound (above -60 dBFS) captured from a source.
class Listener final : public platform::AudioDeviceClient {
public:
    std::atomic<double> firstLoud{0};
    // Set channels and rate to the source's format before startInput, as deliverInput computes the
    // frame time from them.
    uint32_t channels = 1;
    double rate = 48000;
    void renderOutput(float* out, uint32_t frames, const platform::OutputTiming&) override {
        std::fill(out, out + size_t(frames) * 2, 0.0f);  // as a keep-awake stream: silence
    }
    void deliverInput(const float* s, uint32_t frames, double at) override {
        if (firstLoud.load() != 0) return;
        for (uint32_t i = 0; i < frames * channels; ++i)
            if (std::fabs(s[i]) > 0.001f) {
                firstLoud = at + double(i / channels) / rate;
                return;
            }
    }
    void deviceFailed(const platform::AudioError&) override {}
};

// A cancelled utterance sets done just as a finished one does, so the wait for it ends either way.
struct StartTimes : platform::SpeechSynthesizerDelegate {
    double started = 0;
    bool done = false;
    void didStart(const platform::SpeechUtterance&) override { started = now(); }
    void willSpeakRange(const platform::SpeechUtterance&, platform::TextRange) override {}
    void didFinish(const platform::SpeechUtterance&) override { done = true; }
    void didCancel(const platform::SpeechUtterance&) override { done = true; }
};

// Runs whatever is ready on the default main context and returns without blocking.
void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Keeps the loop turning while it waits, since the events waited for may be delivered there. The
// 200 µs pause does not blur the figures, because the times are noted inside the callbacks. With a
// condition that is always false it serves as a plain delay.
bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Comes before the loop, the engines and the synthesizer are made, so the fork does not copy a
    // process in which they are already at work.
    const auto [raw1, raw10] = rawTimes(rounds);

    // Declared ahead of all that holds a reference to it, and so destroyed after them.
    FirstSound first;
    base::GLibLoop loop;
    TimingFactory audio(first);
    platform::linux_::EspeakSynthesizer synth(loop, [&first] {
        return std::make_unique<TimingDevice>(std::make_unique<platform::linux_::PulseAudioDevice>(), first);
    });
    std::atomic<double> firstBuffer{0};
    TimingSynth timed(synth, firstBuffer);
    fakes::FakePlatform fp;
    fp.platform.loop = &loop;
    fp.platform.audio = &audio;
    fp.platform.synthesizer = &timed;
    voice::AudioHub hub(audio.makeEngine());
    voice::VoiceBridge::Setup setup;
    setup.hub = &hub;
    setup.loadVoice = [](const std::string&) { return nullptr; };
    auto web = std::make_shared<fakes::FakeWebView>();
    voice::VoiceBridge bridge(fp.platform, setup);
    bridge.setWebView(web);
    pumpUntil([&] { return !bridge.intlLoading(); }, 20);

    // Searches every script so far. The quotes around the id matter: without them a search for b1
    // would also match b10.
    auto ended = [&](const std::string& id) {
        for (const auto& s : web->scripts)
            if (s.find("\"end\"") != std::string::npos && s.find("\"" + id + "\"") != std::string::npos) return true;
        return false;
    };
    // Runs on across all series so that no id is used twice. With 10 rounds the first series takes
    // b1 to b11 and the next begins at b12; a reused id would find its old "end" among the scripts
    // and cut the wait short.
    int request = 0;
    std::vector<double> rendered;  // speak → the first rendered buffer, shared engine only
    // Speaks n sentences in rounds + 1 turns and returns two medians in seconds: from the message
    // to the first audible sample handed over, and from there to the moment it is due to be heard.
    // One turn without sound within 20 s gives up the whole series as {0, 0}.
    auto firstSound = [&](int n) -> std::pair<double, double> {
        std::vector<double> handed, heard;
        rendered.clear();
        const std::string text = sentences(n);
        for (int r = 0; r < rounds + 1; ++r) {
            first.arm();
            firstBuffer = 0;
            const std::string id = "b" + std::to_string(++request);
            const double t0 = now();
            bridge.onMessage({{"cmd", "speak"}, {"id", id}, {"text", text}, {"lang", "en-US"}});
            if (!pumpUntil([&] { return first.handed.load() != 0; }, 20)) {
                std::fprintf(stderr, "no sound for %s\n", id.c_str());
                return {0, 0};
            }
            if (r > 0) {  // the first round opens the streams
                handed.push_back(first.handed.load() - t0);
                heard.push_back(first.heard.load() - first.handed.load());
                if (firstBuffer.load() != 0) rendered.push_back(firstBuffer.load() - t0);
            }
            bridge.onMessage({{"cmd", "stop"}});
            pumpUntil([&] { return ended(id); }, 10);
            // Keeps the loop running a little after the "end", so the tail of this utterance is
            // gone before the next arm().
            pumpUntil([] { return false; }, 0.15);
        }
        return {median(handed), median(heard)};
    };

    // The direct series has to come first: the echo cancellation switched on below is what moves
    // the following series to the shared engine.
    const auto d1 = firstSound(1), d10 = firstSound(10);
    if (!hub.ensureEchoCancel(true)) std::fprintf(stderr, "echo cancellation: %s\n", hub.lastError().c_str());
    const auto h1 = firstSound(1);
    // Taken before the ten-sentence series, which empties rendered when it begins.
    const double rendered1 = median(rendered);
    const auto h10 = firstSound(10);

    // "start" against the monitor, each round on a new synthesizer and so a new stream.
    std::vector<double> startLag;
    {
        platform::linux_::PulseAudioDevice keep{platform::linux_::PulseOptions{}};
        Listener silence;
        // Plays silence through all the rounds, so the sink has a running stream even while no
        // synthesizer exists.
        keep.startOutput(silence);
        platform::linux_::PulseOptions mo;
        // PulseAudio's name for the monitor of the default sink, which captures what that sink
        // plays.
        mo.source = "@DEFAULT_MONITOR@";
        for (int r = 0; r < rounds; ++r) {
            platform::linux_::PulseAudioDevice monitor(mo);
            Listener heard;
            const auto f = monitor.inputFormat();
            heard.channels = std::max(1u, f.channels);
            heard.rate = f.sampleRate > 0 ? f.sampleRate : 48000;
            // A returned value is an error. The remaining rounds are dropped and the figures rest
            // on those already collected.
            if (monitor.startInput(heard)) break;
            platform::linux_::EspeakSynthesizer fresh(
                loop, [] { return std::make_unique<platform::linux_::PulseAudioDevice>(); });
            StartTimes times;
            fresh.setDelegate(&times);
            // Gives the capture time to get going before anything is spoken.
            pumpUntil([] { return false; }, 0.2);
            auto u = std::make_shared<platform::SpeechUtterance>();
            u->text = "Hello there.";
            // The last matching voice wins; without a match the utterance keeps its default voice.
            for (const auto& v : fresh.voices())
                if (v.language == "en-US" && v.gender == platform::VoiceGender::Female) u->voice = v;
            u->rate = fresh.defaultRate();
            fresh.speak(u);
            pumpUntil([&] { return times.done; }, 20);
            // times is destroyed before fresh, so the synthesizer must let go of it first. The
            // same holds for heard and monitor, hence the stop below.
            fresh.setDelegate(nullptr);
            // Positive when "start" was reported after the sound was heard: 5.020 s against 5.012
            // s gives +8 ms. A round that lacks either time is left out.
            if (heard.firstLoud.load() > 0 && times.started > 0) startLag.push_back(times.started - heard.firstLoud.load());
            monitor.stop();
        }
        keep.stop();
    }

    auto ms = [](double s) { return s * 1000.0; };
    std::printf("command: tests/harness/session build/dev/bench/bench_system_voice %d\n", rounds);
    std::printf("medians of %d rounds, milliseconds\n", rounds);
    std::printf("%-34s %10s %10s %12s %14s\n", "", "1 sentence", "10 sent.", "growth 10/1", "stream to ear");
    // A growth near 1 means the time to the first sound does not depend on the length of the text.
    std::printf("%-34s %10.2f %10.2f %12.3f %14s\n", "espeak-ng alone, first sound block", ms(raw1), ms(raw10), raw10 / raw1, "-");
    std::printf("%-34s %10.2f %10.2f %12.3f %14.1f\n", "speak → first sound, direct", ms(d1.first), ms(d10.first),
                d10.first / d1.first, ms(d1.second));
    std::printf("%-34s %10.2f %10.2f %12.3f %14.1f\n", "speak → first sound, shared engine", ms(h1.first), ms(h10.first),
                h10.first / h1.first, ms(h1.second));
    std::printf("shared engine, speak → first rendered buffer (1 sentence): %.2f ms; the rest waits for the engine's output\n",
                ms(rendered1));
    std::printf("overhead over espeak-ng, 1 sentence: direct %.2f ms, shared engine %.2f ms\n", ms(d1.first - raw1),
                ms(h1.first - raw1));
    // Sorted here so that front and back are the smallest and largest lag; median sorts only its
    // own copy.
    std::sort(startLag.begin(), startLag.end());
    if (!startLag.empty())
        std::printf("direct, new stream: \"start\" - first sound on the monitor: median %+.1f ms, from %+.1f to %+.1f ms "
                    "(%zu rounds; goal within 15 ms)\n",
                    ms(median(startLag)), ms(startLag.front()), ms(startLag.back()), startLag.size());
    return 0;
}
