// Recognition latency: from the end of the user's speech to the "final" text.
//
//   bench_speech_latency [rounds]
//
// Sentences are spoken by flite into WAV files and played in real time:
//  1. into a pocketsphinx recognition request, timing end of audio → final result;
//  2. through SpeechBridge on a virtual microphone (null sound device, GLib main loop),
//     in "hold" mode with "stop" sent as the speech ends, timing "stop" → "final";
//  3. the same in "tap" mode without any command, timing the end of the speech → "final"
//     (the pause rule: 1.5 s after the last change of the text, seen by the 0.2 s tick).
#include "base/GLibLoop.h"
#include "base/Paths.h"
#include "fakes/FakePlatform.h"
#include "fakes/NullAudioDevice.h"
#include "platform/speech/linux/LinuxPermissions.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "voice/AudioHub.h"
#include "voice/SpeechBridge.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace wenmar;
using Clock = std::chrono::steady_clock;

namespace {

// speak() puts these between single quotes in a shell command, so a sentence must not contain a
// single quote.
const char* const kSentences[] = {
    "what time is it", "turn on the light", "please open the door", "good morning", "how is the weather today",
};

struct Wave {
    double rate = 16000;
    std::vector<float> samples;
};

// Returns the samples of the first "data" chunk, read as 16-bit little-endian, and sets `rate`
// from the header. The sample format is not checked, so the caller must pass a 16-bit file;
// several channels would come out interleaved.
std::vector<float> readWave16(const std::string& path, double& rate) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    // Too short for a WAV header: the result is empty and `rate` keeps its old value. speak()
    // reports an empty result as failure.
    if (b.size() < 44) return out;
    // The rate is read at its place in the usual layout, where the format chunk comes first. Bytes
    // 80 3E 00 00 give 0x3E80 = 16000.
    rate = double(uint8_t(b[24]) | uint8_t(b[25]) << 8 | uint8_t(b[26]) << 16 | uint8_t(b[27]) << 24);
    // Chunks start after the 12-byte RIFF header. The condition makes sure that the 4-byte id and
    // 4-byte size can be read.
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.data() + at, 4);
        uint32_t size = uint32_t(uint8_t(b[at + 4]) | uint8_t(b[at + 5]) << 8 | uint8_t(b[at + 6]) << 16 |
                                 uint32_t(uint8_t(b[at + 7])) << 24);
        if (id == "data") {
            // The size in the header may exceed what the file holds; without this limit the loop
            // below would read past the end of `b`.
            size = std::min<uint32_t>(size, uint32_t(b.size() - at - 8));
            for (size_t i = at + 8; i + 1 < at + 8 + size; i += 2)
                out.push_back(int16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8) / 32768.0f);
            break;
        }
        // RIFF chunks are padded to an even length, so a chunk of 5 bytes moves `at` by 8 + 5 + 1
        // = 14.
        at += 8 + size + (size & 1);
    }
    return out;
}

bool speak(const std::string& sentence, const std::string& path, Wave& w) {
    const std::string cmd = "flite -voice rms -t '" + sentence + "' -o '" + path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    w.samples = readWave16(path, w.rate);
    return !w.samples.empty();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values, and an empty list gives 0, which is then printed as 0.0 ms.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the default GLib context for the given time. Callbacks queued there run only while someone
// iterates it, so the bridge needs this between commands. The iteration does not block; the short
// sleep keeps the wait from spinning.
void pump(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// 1. The recognizer alone.
double recognizerLatency(platform::SpeechRecognizers& recognizers, const Wave& w, std::string& heard) {
    auto en = recognizers.recognizer("en-US");
    auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Clock::time_point at;
    // This thread later blocks on `cv` without running the GLib context, so the callback has to
    // come from another thread; `mu` guards what it writes. Partial results are ignored, while an
    // error ends the wait just as a final result does.
    auto task = en->recognitionTask(request, [&](auto r, auto e) {
        std::lock_guard lock(mu);
        if ((r && r->isFinal) || e) {
            at = Clock::now();
            heard = r ? r->bestTranscription : "";
            done = true;
            cv.notify_all();
        }
    });
    const uint32_t block = 1024;
    // Time one block lasts: 1024 samples at 16000 Hz are 64 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block / w.rate));
    auto next = Clock::now();
    for (size_t i = 0; i < w.samples.size(); i += block) {
        // The last block holds only what is left: 2500 samples go out as 1024, 1024 and 452.
        const uint32_t n = uint32_t(std::min<size_t>(block, w.samples.size() - i));
        auto b = platform::PcmBuffer::make(platform::AudioFormat::standard(w.rate, 1), n);
        b->setFrameLength(n);
        std::copy_n(w.samples.data() + i, n, b->floatChannel(0));
        request->append(std::move(b));
        // Sleeping until a running deadline keeps the time spent on copying and appending from
        // adding up, so the pace stays that of real speech.
        next += period;
        std::this_thread::sleep_until(next);
    }
    // Taken before endAudio(), so the cost of that call is part of the latency.
    const auto end = Clock::now();
    request->endAudio();
    std::unique_lock lock(mu);
    // The predicate also covers a final result that arrived before the wait began; the wait then
    // returns at once.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    return std::chrono::duration<double>(at - end).count();
}

// 2 and 3. The bridge on a virtual microphone.
struct BridgeRun {
    // The platform keeps raw pointers to the loop, the recognizers and the audio factory, and the
    // bridge is built on the platform and the hub. Members are destroyed in reverse order, so keep
    // `hub` and `bridge` declared after what they use.
    fakes::FakePlatform fp;
    base::GLibLoop loop;
    fakes::FakeAudioEngineFactory audio;
    std::unique_ptr<platform::SpeechRecognizers> recognizers;
    std::unique_ptr<voice::AudioHub> hub;
    std::unique_ptr<voice::SpeechBridge> bridge;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    fakes::NullAudioDevice* mic = nullptr;

    explicit BridgeRun(double rate) {
        // Set before the engine is made below, so that the microphone takes mono float samples at
        // the rate of the spoken sentences.
        audio.configure = [rate](fakes::NullAudioDevice& d) { d.input = {rate, 1, platform::SampleType::Float32, true}; };
        recognizers = platform::linux_::makeSpeechRecognizers(std::vector<std::filesystem::path>{});
        fp.platform.loop = &loop;
        fp.platform.recognizers = recognizers.get();
        fp.platform.audio = &audio;
        hub = std::make_unique<voice::AudioHub>(audio.makeEngine());
        bridge = std::make_unique<voice::SpeechBridge>(fp.platform, *hub);
        // Picks up the device of the engine just made for the hub, so this has to follow
        // makeEngine(). The pointer is borrowed.
        mic = audio.last();
        bridge->setWebView(web);
    }
    ~BridgeRun() {
        // The bridge goes first; the loop then runs briefly so that callbacks already queued are
        // handled while the loop, hub and recognizers still exist.
        bridge.reset();
        pump(0.05);
    }

    // Plays the wave (then silence) into the microphone in real time; `atEnd` runs once the
    // speech is over. Returns seconds from the end of speech to the "final" event.
    double run(const Wave& w, const std::string& mode, bool sendStop, std::string& heard) {
        bridge->onMessage({{"cmd", "start"}, {"mode", mode}, {"lang", "en-US"}});
        pump(0.1);
        const uint32_t block = 480;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block / w.rate));
        std::vector<float> chunk(block);
        const size_t speech = w.samples.size();
        // Four seconds of silence follow the speech. They give the pause rule of "tap" time to act
        // and are also the limit: without a "final" by then the run gives up.
        const size_t total = speech + size_t(w.rate * 4);
        auto next = Clock::now();
        Clock::time_point speechEnd;
        // The web view is shared by all runs, so the scan starts behind the scripts already there;
        // otherwise the "final" of an earlier run would be found again.
        size_t scripts = web->scripts.size();
        for (size_t i = 0; i < total; i += block) {
            for (uint32_t k = 0; k < block; ++k) chunk[k] = i + k < speech ? w.samples[i + k] : 0.0f;
            mic->push(chunk);
            // True for exactly one block, the one holding the last sample. With 1000 samples that
            // is the block starting at 960, since 960 < 1000 <= 1440.
            if (i < speech && i + block >= speech) {
                speechEnd = Clock::now();
                if (sendStop) bridge->onMessage({{"cmd", "stop"}});
            }
            next += period;
            // Unlike recognizerLatency(), this waits by running the GLib context, because the
            // bridge works on this thread's loop and could not deliver its events during a plain
            // sleep.
            while (Clock::now() < next) {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            // New scripts are looked at once per block, after its wait, so a "final" can be
            // noticed up to one block late: 30 ms at 16000 Hz.
            for (; scripts < web->scripts.size(); ++scripts) {
                const std::string& s = web->scripts[scripts];
                const auto at = s.find("\"type\":\"final\"");
                if (at == std::string::npos) continue;
                const auto t = s.find("\"text\":\"");
                // 8 is the length of the key with its opening quote; the text runs to the next
                // quote. For "good morning" found at t = 0 the closing quote is at 20, giving 20 -
                // 0 - 8 = 12 characters.
                if (t != std::string::npos) heard = s.substr(t + 8, s.find('"', t + 8) - t - 8);
                const double latency = std::chrono::duration<double>(Clock::now() - speechEnd).count();
                // Ends the session and lets the loop settle, so that the next run() on the same
                // bridge can begin with "start".
                bridge->onMessage({{"cmd", "cancel"}});
                pump(0.05);
                return latency;
            }
        }
        bridge->onMessage({{"cmd", "cancel"}});
        pump(0.05);
        // No latency is negative by design here, so -1 marks a run without a "final"; main()
        // leaves it out of the medians.
        return -1;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::string tmpl = (base::paths::temp() / "wenmar-bench-XXXXXX").string();
    const char* dir = mkdtemp(tmpl.data());
    if (!dir) return 1;
    std::vector<std::pair<std::string, Wave>> waves;
    for (const char* s : kSentences) {
        Wave w;
        // Every sentence goes through the same file, which works because speak() has read the
        // samples into memory before the next one overwrites it.
        if (!speak(s, std::string(dir) + "/s.wav", w)) {
            std::fprintf(stderr, "flite could not speak\n");
            return 1;
        }
        waves.emplace_back(s, std::move(w));
    }
    auto recognizers = platform::linux_::makeSpeechRecognizers(std::vector<std::filesystem::path>{});
    {
        std::string warm;
        recognizerLatency(*recognizers, waves[0].second, warm);  // loads the model
    }
    std::vector<double> rec, stop, tap;
    for (int r = 0; r < rounds; ++r) {
        for (const auto& [sentence, w] : waves) {
            std::string heard;
            rec.push_back(recognizerLatency(*recognizers, w, heard));
            std::printf("recognizer  %-28s %7.1f ms  \"%s\"\n", sentence.c_str(), rec.back() * 1000, heard.c_str());
        }
    }
    // One bridge serves all runs, and its microphone is fixed to the rate of the first wave. All
    // waves must therefore share that rate; they are all spoken with the same flite voice.
    BridgeRun bridge(waves[0].second.rate);
    for (int r = 0; r < rounds; ++r) {
        for (const auto& [sentence, w] : waves) {
            std::string heard;
            const double s = bridge.run(w, "hold", true, heard);
            // A run without a "final" is still printed, as -1000.0 ms, but does not enter the
            // median.
            if (s >= 0) stop.push_back(s);
            std::printf("hold+stop   %-28s %7.1f ms  \"%s\"\n", sentence.c_str(), s * 1000, heard.c_str());
            const double t = bridge.run(w, "tap", false, heard);
            if (t >= 0) tap.push_back(t);
            std::printf("tap         %-28s %7.1f ms  \"%s\"\n", sentence.c_str(), t * 1000, heard.c_str());
        }
    }
    std::printf("\nmedian, end of speech to final (%zu sentences x %d):\n", waves.size(), rounds);
    std::printf("  recognizer (pocketsphinx, end of audio -> final result): %.1f ms\n", median(rec) * 1000);
    std::printf("  bridge, \"hold\" + \"stop\" -> \"final\" event:             %.1f ms\n", median(stop) * 1000);
    std::printf("  bridge, \"tap\", end of speech -> \"final\" event:          %.1f ms\n", median(tap) * 1000);
    std::error_code ec;
    // With an error code the removal does not throw, so a leftover folder cannot spoil a finished
    // measurement.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
