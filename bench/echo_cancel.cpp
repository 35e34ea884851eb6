// Compares the echo cancellers on two fixtures: her voice (espeak-ng, a female variant)
// played by the engine and heard back through a simulated room, and the user's voice
// (flite, a male voice) spoken into the microphone while she still talks.
//
//   plain room   a direct path 25 ms late and a 200 ms reverberant tail
//   hard room    a 250 ms tail, mild loudspeaker distortion (soft clipping) and the
//                microphone's clock 50 ppm faster than the output's; her voice comes as
//                three sentences with pauses between, the canceller kept across them
//
// Figures per canceller:
//   1-2 s, 3-4 s    echo suppressed in those seconds of her first sentence: microphone
//                   energy over output energy (dB)
//   next 0-1 s      the same over the first second of her next sentence (hard room)
//   4-7 s           the same after four seconds to adapt (plain room)
//   user kept       double talk: gain of the user's voice in the output (0 dB = untouched)
//   user over rest  double talk: the user's voice over everything else left (dB)
//   delay           the lag (up to 40 ms) at which the user's voice is found in the output
//   cpu             processing time over audio time
//
// Run: build/dev/bench/bench_echo_cancel [--no-barge | --barge-only] [--sentences N]
//        [--gate-db DB] [--gate-bands N] [--gate-share S] [--gate-look S] [--gate-spread S] [--gate-hold S] [--user-db DB] [--gate-only]
//        [--gated-only] [--cancellers speex,webrtc,...]
// (--user-db: the user's voice over her echo at the microphone, 6 dB unless given;
// --gate-only: only the gate's open and closed shares, without the recognizer;
// --gated-only: leaves out the rows without the gate)
// (espeak-ng, flite and sox must be installed; the barge-in table also needs
// pocketsphinx-en-us and takes minutes: each canceller with and without the gate)
#include "fakes/FakePlatform.h"
#include "fakes/NullAudioDevice.h"
#include "platform/audio/EchoGate.h"
#include "platform/audio/linux/EchoCancellers.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "voice/AudioHub.h"
#include "voice/SpeechBridge.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace wenmar;
using namespace wenmar::platform;
using namespace wenmar::platform::linux_;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;
constexpr size_t kMaxLag = kRate / 25;  // 40 ms

const char* kHerText =
    "Good evening. I found a quiet story for you tonight, about a lighthouse keeper who lived "
    "alone on a small island, and every morning he climbed the long stairs to watch the ships "
    "come home through the fog.";
const char* kHerMore[] = {"He kept a notebook of every ship he saw, with the colour of its flag.",
                          "One winter night a small boat came in without any light at all."};
const char* kUserText = "Wait, can you tell me what time it is in London right now?";

// Speech made by a command into a WAV file, read back as 16 kHz mono floats through sox.
std::vector<float> speech(const fs::path& dir, const std::string& name, const std::string& make) {
    const fs::path wav = dir / (name + ".wav"), raw = dir / (name + ".raw");
    const std::string cmd = make + " && sox '" + wav.string() + "' -t raw -e floating-point -b 32 -r 16000 -c 1 '" +
                            raw.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> v;
    float f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f)) v.push_back(f);
    return v;
}

double energy(const std::vector<float>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) e += double(v[i]) * v[i];
    return e;
}

double dB(double ratio) { return 10 * std::log10(std::max(ratio, 1e-20)); }


struct Fixture {
    std::string name;
    std::vector<float> her;    // what the engine played: the reference
    std::vector<float> mic;    // what the microphone heard
    std::vector<float> userAt; // the user's part of it
    size_t userStart = 0, userEnd = 0, doubleEnd = 0;
    std::vector<std::pair<size_t, size_t>> sentences;  // her sentences: start, end
};

std::vector<float> roomOf(double tailSeconds, double decaySeconds, std::mt19937& rng) {
    std::normal_distribution<float> gauss(0, 1);
    std::vector<float> room(size_t(tailSeconds * kRate), 0.0f);
    const size_t direct = size_t(0.025 * kRate);
    room[direct] = 0.5f;
    for (size_t i = direct + 1; i < room.size(); ++i)
        room[i] = 0.05f * gauss(rng) * float(std::exp(-double(i - direct) / (decaySeconds * kRate)));
    return room;
}

// played: what the loudspeaker gets; drive > 0 soft-clips it; ppm stretches the echo in time
// as a microphone clock that runs faster would.
// Where each of her sentences starts when they are played with `gap` seconds between.
std::vector<size_t> layout(const std::vector<std::vector<float>>& herSentences, double gap) {
    std::vector<size_t> starts;
    size_t at = 0;
    for (auto& s : herSentences) {
        if (at) at += size_t(gap * kRate);
        starts.push_back(at);
        at += s.size();
    }
    return starts;
}

struct UserClip {
    size_t start;
    const std::vector<float>* samples;
};

Fixture makeFixture(std::string name, std::vector<std::vector<float>> herSentences, std::vector<UserClip> users,
                    double tail, double decay, double drive, double ppm, double gap) {
    Fixture f;
    f.name = std::move(name);
    std::mt19937 rng(1);
    std::normal_distribution<float> gauss(0, 1);
    for (auto& s : herSentences) {
        if (!f.her.empty()) f.her.resize(f.her.size() + size_t(gap * kRate), 0.0f);
        f.sentences.emplace_back(f.her.size(), f.her.size() + s.size());
        f.her.insert(f.her.end(), s.begin(), s.end());
    }
    const auto room = roomOf(tail, decay, rng);
    std::vector<float> speaker = f.her;
    if (drive > 0)
        for (auto& v : speaker) v = float(std::tanh(drive * v) / drive);
    f.userStart = users.front().start;
    size_t total = f.her.size();
    for (auto& u : users) total = std::max(total, u.start + u.samples->size());
    total += kRate / 2;
    std::vector<float> echo(total, 0.0f);
    for (size_t i = 0; i < speaker.size(); ++i)
        for (size_t k = 0; k < room.size() && i + k < total; ++k) echo[i + k] += speaker[i] * room[k];
    if (ppm != 0) {
        std::vector<float> stretched(total, 0.0f);
        for (size_t i = 0; i < total; ++i) {
            const double t = double(i) / (1.0 + ppm * 1e-6);
            const size_t k = size_t(t);
            const double frac = t - double(k);
            if (k + 1 < total) stretched[i] = float(echo[k] * (1 - frac) + echo[k + 1] * frac);
        }
        echo.swap(stretched);
    }
    f.userAt.assign(total, 0.0f);
    f.mic.assign(total, 0.0f);
    for (auto& u : users)
        for (size_t i = 0; i < u.samples->size(); ++i) f.userAt[u.start + i] += (*u.samples)[i];
    for (size_t i = 0; i < total; ++i) f.mic[i] = echo[i] + f.userAt[i] + 1e-4f * gauss(rng);
    f.userEnd = f.userStart + users.front().samples->size();
    f.doubleEnd = std::min(f.userEnd, f.sentences.front().second);
    return f;
}

// The fixture's microphone through the canceller (and the gate after it, as on the
// engine), block by block, with her voice as the reference.
std::vector<float> cancelled(EchoCanceller& c, const Fixture& f, EchoGate* gate = nullptr) {
    const uint32_t fs = c.frameSize();
    const long lead = std::lround(c.referenceLead() * kRate);
    std::vector<float> out(f.mic.size(), 0.0f), ref(fs);
    for (size_t at = 0; at + fs <= f.mic.size(); at += fs) {
        for (uint32_t i = 0; i < fs; ++i) {
            long j = long(at + i) + lead;  // the engine runs the reference this much ahead
            ref[i] = (j >= 0 && size_t(j) < f.her.size()) ? f.her[size_t(j)] : 0.0f;
        }
        c.process(f.mic.data() + at, ref.data(), out.data() + at);
        if (gate) gate->process(ref.data(), f.mic.data() + at, out.data() + at);
    }
    return out;
}

void run(const Fixture& f) {
    const bool hard = f.sentences.size() > 1;
    std::printf("\n%s: her first sentence %.2f s, user %.2f s from 7.00 s, double talk %.2f s\n", f.name.c_str(),
                double(f.sentences.front().second) / kRate, double(f.userEnd - f.userStart) / kRate,
                double(f.doubleEnd - f.userStart) / kRate);
    std::printf("%-20s %9s %9s %11s %9s %11s %16s %10s %8s\n", "canceller", "1-2 s", "3-4 s", hard ? "next 0-1 s" : "",
                "4-7 s", "user kept", "user over rest", "delay", "cpu");
    for (auto kind : kAllCancellers) {
        AudioError error;
        auto c = makeEchoCanceller(kind, error);
        if (!c) {
            std::printf("%-20s %s\n", cancellerName(kind), error.text().c_str());
            continue;
        }
        const size_t total = f.mic.size();
        const auto t0 = std::chrono::steady_clock::now();
        const auto out = cancelled(*c, f);
        const double cpu =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / (double(total) / kRate);
        auto suppressed = [&](double from, double to) {
            const size_t a = size_t(from * kRate), b = std::min(size_t(to * kRate), f.userStart);
            return dB(energy(f.mic, a, b) / energy(out, a, b));
        };
        // A canceller may delay its output (speexdsp's preprocessor by one block): the user's
        // voice is looked for at the lag where it is strongest.
        double uu = 0;
        for (size_t i = f.userStart; i < f.doubleEnd; ++i) uu += double(f.userAt[i]) * f.userAt[i];
        double uy = 0;
        size_t lag = 0;
        for (size_t d = 0; d <= kMaxLag && f.doubleEnd + d <= total; ++d) {
            double s = 0;
            for (size_t i = f.userStart; i < f.doubleEnd; ++i) s += double(out[i + d]) * f.userAt[i];
            if (std::abs(s) > std::abs(uy)) uy = s, lag = d;
        }
        const double g = uy / uu;
        double rest = 0;
        for (size_t i = f.userStart; i < f.doubleEnd; ++i) {
            double r = out[i + lag] - g * f.userAt[i];
            rest += r * r;
        }
        char next[32] = "";
        if (hard) {
            const size_t a = f.sentences[1].first, b = a + kRate;
            std::snprintf(next, sizeof next, "%8.1f dB", dB(energy(f.mic, a, b) / energy(out, a, b)));
        }
        std::printf("%-20s %6.1f dB %6.1f dB %11s %6.1f dB %8.1f dB %13.1f dB %7.1f ms %7.3fx\n", cancellerName(kind),
                    suppressed(1, 2), suppressed(3, 4), next, suppressed(4, 7), dB(g * g), dB(g * g * uu / rest),
                    1000.0 * double(lag) / kRate, cpu);
    }
}

// Barge-in over 20 of her sentences in the hard room, the canceller kept across them as
// on the shared engine: each sentence is one listening session of pocketsphinx on the
// cancelled microphone, and a partial text that the listener takes for the user's
// (SpeechBridge::isUserSpeech against her sentence) is a barge. With the user silent
// every barge is false; with the user speaking 1 s into each sentence, every sentence
// with a barge is a detected one. A last row, "no echo", is the control: the microphone
// with her echo removed exactly.
const char* const kHerLines[] = {
    "The lighthouse stood on a rock at the end of the bay.", "Every evening the keeper climbed the stairs.",
    "He lit the lamp and watched the sea turn dark.", "Ships passed slowly on their way to the harbour.",
    "Some nights the fog was thick and grey.", "Then he rang the bell every half minute.",
    "A small cat lived with him in the tower.", "She liked to sleep beside the warm lamp.",
    "In spring the birds came back to the island.", "They built their nests in the old stone walls.",
    "The keeper wrote a letter to his sister.", "He told her about the storms of winter.",
    "A boat brought food and news once a week.", "The sailors always stayed for a cup of tea.",
    "One morning a child found a shell on the beach.", "It was pink and shaped like a tiny horn.",
    "The keeper said it would sing of the sea.", "She held it to her ear and smiled.",
    "The summer nights were short and bright.", "And the lamp kept turning until the dawn.",
};
const char* const kUserLines[] = {
    "what time is it", "turn on the light", "please open the door", "good morning", "how is the weather today",
    "stop talking now", "play some music", "call my mother", "set an alarm for seven", "what is the date",
    "tell me a joke", "turn the volume down", "where is my phone", "read the news", "is it going to rain",
    "open the window", "how far is london", "start a timer", "close the curtains", "what should I eat",
};

struct Heard {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> partials;
    bool done = false;
};

// The partial texts pocketsphinx reports while it hears `samples` (16 kHz mono), fed in
// blocks of 0.1 s with a pause after each, so that partial results come as they would.
std::vector<std::string> partialsOf(platform::SpeechRecognizer& r, const std::vector<float>& samples) {
    auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
    request->prepare(platform::AudioFormat::standard(kRate, 1));
    auto heard = std::make_shared<Heard>();
    auto task = r.recognitionTask(request, [heard](std::optional<platform::SpeechRecognitionResult> result,
                                                   std::optional<platform::SpeechRecognitionError>) {
        std::lock_guard lock(heard->mu);
        if (result) heard->partials.push_back(result->bestTranscription);
        if (!result || result->isFinal) heard->done = true;
        heard->cv.notify_all();
    });
    for (size_t at = 0; at < samples.size(); at += kRate / 10) {
        const uint32_t n = uint32_t(std::min<size_t>(kRate / 10, samples.size() - at));
        request->append(*platform::PcmBuffer::mono(kRate, samples.data() + at, n));
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    request->endAudio();
    std::unique_lock lock(heard->mu);
    heard->cv.wait_for(lock, std::chrono::seconds(30), [&] { return heard->done; });
    auto out = heard->partials;
    lock.unlock();
    task->cancel();
    return out;
}

// The user's voice in the output over the double talk: gain (dB) at the lag where it
// is strongest.
double userKept(const Fixture& f, const std::vector<float>& out, size_t from = 0) {
    double best = 0, uu = 0;
    for (size_t d = from; d <= from + kMaxLag; ++d) {
        double s = 0;
        for (size_t k = 0; k < f.sentences.size(); ++k)
            for (size_t i = f.sentences[k].first; i < f.sentences[k].second && i + d < out.size(); ++i)
                s += double(out[i + d]) * f.userAt[i];
        if (std::abs(s) > std::abs(best)) best = s;
    }
    for (size_t k = 0; k < f.sentences.size(); ++k)
        for (size_t i = f.sentences[k].first; i < f.sentences[k].second; ++i) uu += double(f.userAt[i]) * f.userAt[i];
    const double g = uu > 0 ? best / uu : 0;
    return dB(g * g);
}

struct BargeOptions {
    size_t sentences = 20;
    EchoGateSettings gate;
    bool gateOnly = false, gatedOnly = false;
    double userOverEchoDb = 6.0;
    std::vector<CancellerKind> cancellers{std::begin(kAllCancellers), std::end(kAllCancellers)};
};

bool bargeTable(const BargeOptions& o) {
    const size_t sentences = o.sentences;
    const EchoGateSettings gateSettings = o.gate;
    const bool gateOnly = o.gateOnly;
    const double userOverEchoDb = o.userOverEchoDb;
    std::string tmpl = (fs::temp_directory_path() / "wenmar-barge-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    const fs::path dir = tmpl;
    std::vector<std::vector<float>> her, users;
    for (size_t i = 0; i < std::min(sentences, std::size(kHerLines)); ++i) {
        const std::string name = "her" + std::to_string(i);
        her.push_back(speech(dir, name, "espeak-ng -v en-us+f3 -s 165 -w '" + (dir / (name + ".wav")).string() + "' \"" +
                                            kHerLines[i] + "\""));
        const std::string uname = "user" + std::to_string(i);
        users.push_back(speech(dir, uname, "flite -voice rms -t \"" + std::string(kUserLines[i]) + "\" -o '" +
                                               (dir / (uname + ".wav")).string() + "'"));
    }
    fs::remove_all(dir);
    for (auto* set : {&her, &users})
        for (auto& v : *set) {
            if (v.empty()) {
                std::fprintf(stderr, "could not make the barge fixture (espeak-ng, flite, sox)\n");
                return false;
            }
            double e = std::sqrt(energy(v, 0, v.size()) / double(v.size()));
            for (auto& x : v) x = float(x * 0.1 / e);
        }
    {
        // The user as loud over her echo at the microphone as asked, over his own words.
        const auto starts = layout(her, 1.0);
        std::vector<float> quiet(1, 0.0f);
        std::vector<UserClip> none{{0, &quiet}};
        const Fixture echoOnly = makeFixture("echo", her, none, 0.25, 0.05, 2.0, 50, 1.0);
        double ee = 0, eu = 0;
        for (size_t k = 0; k < her.size(); ++k)
            for (size_t i = 0; i < users[k].size() && starts[k] + kRate + i < echoOnly.mic.size(); ++i) {
                ee += double(echoOnly.mic[starts[k] + kRate + i]) * echoOnly.mic[starts[k] + kRate + i];
                eu += double(users[k][i]) * users[k][i];
            }
        const double scale = std::pow(10.0, (userOverEchoDb - dB(eu / ee)) / 20.0);
        for (auto& v : users)
            for (auto& x : v) x = float(x * scale);
    }
    std::printf("\nthe user %.1f dB over her echo at the microphone (over his words)\n", userOverEchoDb);
    if (gateOnly) {
        const double gap = 1.0;
        const auto starts = layout(her, gap);
        std::vector<float> quiet(1, 0.0f);
        std::vector<UserClip> none{{0, &quiet}}, talking;
        for (size_t i = 0; i < her.size(); ++i) talking.push_back({starts[i] + size_t(1.0 * kRate), &users[i]});
        const Fixture silent = makeFixture("silent", her, none, 0.25, 0.05, 2.0, 50, gap);
        const Fixture barging = makeFixture("speaks", her, talking, 0.25, 0.05, 2.0, 50, gap);
        std::printf("%-22s %22s %24s %10s\n", "canceller", "closed, user silent", "open while user speaks", "coupling");
        for (auto kind : o.cancellers) {
            double share[2] = {0, 0}, coupling = 0;
            for (int which = 0; which < 2; ++which) {
                const Fixture& f = which ? barging : silent;
                AudioError error;
                auto c = makeEchoCanceller(kind, error);
                if (!c) break;
                EchoGate gate(c->sampleRate(), c->frameSize(), gateSettings);
                const uint32_t fs = c->frameSize();
                std::vector<float> ref(fs), out(fs);
                const long lead = std::lround(c->referenceLead() * kRate);
                size_t hit = 0, all = 0;
                for (size_t at = 0; at + fs <= f.mic.size(); at += fs) {
                    for (uint32_t i = 0; i < fs; ++i) {
                        long j = long(at + i) + lead;
                        ref[i] = (j >= 0 && size_t(j) < f.her.size()) ? f.her[size_t(j)] : 0.0f;
                    }
                    c->process(f.mic.data() + at, ref.data(), out.data());
                    gate.process(ref.data(), f.mic.data() + at, out.data());
                    // The gate's decision is about the frame it looks at, some frames back.
                    const size_t lag = size_t(gate.delayFrames() - 1) * fs;
                    if (at < lag) continue;
                    const size_t seen = at - lag;
                    bool inside = false;
                    for (auto& sn : f.sentences) inside = inside || (seen >= sn.first && seen < sn.second);
                    if (!inside) continue;
                    if (which == 1) {
                        double e = 0;
                        for (uint32_t i = 0; i < fs; ++i) e += double(f.userAt[seen + i]) * f.userAt[seen + i];
                        if (e / fs < 1e-4) continue;  // frames where the user is audible
                    }
                    ++all;
                    hit += which == 0 ? !gate.lastPassed() : gate.lastPassed();
                }
                share[which] = all ? 100.0 * double(hit) / double(all) : 0;
                if (which == 0) coupling = gate.couplingDb();
            }
            std::printf("%-22s %20.1f %% %22.1f %% %7.1f dB\n", cancellerName(kind), share[0], share[1], coupling);
        }
        return true;
    }
    auto recognizers = linux_::makeSpeechRecognizers(std::vector<fs::path>{});
    auto en = recognizers ? recognizers->recognizer("en-US") : nullptr;
    if (!en || !en->supportsOnDeviceRecognition()) {
        std::fprintf(stderr, "no US English recognizer (pocketsphinx-en-us)\n");
        return false;
    }
    // The listener's own barge test, on a bridge of fakes.
    fakes::FakePlatform fp;
    fakes::FakeAudioEngineFactory audio;
    fp.platform.audio = &audio;
    voice::AudioHub hub(audio.makeEngine());
    voice::SpeechBridge bridge(fp.platform, hub);

    const double gap = 1.0;
    const auto starts = layout(her, gap);
    std::vector<UserClip> none{{0, &users[0]}};  // a clip of silence stands in for the user
    std::vector<float> quiet(1, 0.0f);
    none[0].samples = &quiet;
    std::vector<UserClip> talking;
    for (size_t i = 0; i < her.size(); ++i) talking.push_back({starts[i] + size_t(1.0 * kRate), &users[i]});
    const Fixture silent = makeFixture("barge, user silent", her, none, 0.25, 0.05, 2.0, 50, gap);
    const Fixture barging = makeFixture("barge, user speaks", her, talking, 0.25, 0.05, 2.0, 50, gap);

    std::printf("\nbarge-in over %zu of her sentences, hard room (pocketsphinx on the cancelled microphone)\n",
                her.size());
    std::printf("gate: %.1f dB over her expected echo in %u bands or more with %.0f %% of the energy, held %.0f ms, "
                "her echo's release %.0f dB/s\n",
                gateSettings.thresholdDb, gateSettings.bandsToOpen, gateSettings.shareToOpen * 100,
                gateSettings.holdSeconds * 1000, gateSettings.releaseDbPerSecond);
    std::printf("%-26s %14s %16s %11s %9s %17s\n", "canceller", "false barges", "barges detected", "user kept", "gated",
                "finals, silent");
    // Barges counted on one cancelled microphone per fixture.
    auto count = [&](const std::vector<float>* outs[2], const std::string& name, double closed) {
        int counts[2] = {0, 0}, finals = 0;
        const Fixture* fixtures[2] = {&silent, &barging};
        for (int which = 0; which < 2; ++which) {
            const Fixture& f = *fixtures[which];
            const auto& out = *outs[which];
            for (size_t i = 0; i < her.size(); ++i) {
                const size_t a = f.sentences[i].first;
                const size_t b = std::min(out.size(), f.sentences[i].second + kRate / 2);
                bridge.onMessage({{"cmd", "talk"}, {"on", true}, {"text", kHerLines[i]}});
                bool barged = false;
                for (const auto& p : partialsOf(*en, std::vector<float>(out.begin() + long(a), out.begin() + long(b))))
                    barged = barged || bridge.isUserSpeech(p);
                bridge.onMessage({{"cmd", "talk"}, {"on", false}});
                counts[which] += barged;
                if (which != 0) continue;
                // With the user silent her echo reaches the page as a "final" after a false
                // barge, or when what follows her sentence (the room's tail, once "talk" is
                // off) decodes into words.
                bool final = barged;
                if (!final) {
                    const size_t c = f.sentences[i].second;
                    const size_t d = i + 1 < her.size() ? f.sentences[i + 1].first : out.size();
                    if (d > c + kRate / 10) {
                        const auto tail = partialsOf(*en, std::vector<float>(out.begin() + long(c), out.begin() + long(d)));
                        final = !tail.empty() && tail.back().find_first_not_of(' ') != std::string::npos;
                    }
                }
                finals += final;
            }
        }
        char gated[16] = "";
        if (closed >= 0) std::snprintf(gated, sizeof gated, "%5.1f %%", closed);
        std::printf("%-26s %10d / %zu %12d / %zu %8.1f dB %9s %12d / %zu\n", name.c_str(), counts[0], her.size(),
                    counts[1], her.size(), userKept(barging, *outs[1], size_t(std::lround(gateSettings.lookaheadSeconds * kRate))), gated, finals,
                    her.size());
    };
    for (auto kind : o.cancellers)
        for (bool gated : {false, true}) {
            if (o.gatedOnly && !gated) continue;
            std::vector<float> outs[2];
            const Fixture* fixtures[2] = {&silent, &barging};
            bool made = true;
            double closed = -1;
            for (int which = 0; which < 2 && made; ++which) {
                const Fixture& f = *fixtures[which];
                AudioError error;
                auto c = makeEchoCanceller(kind, error);
                if (!(made = bool(c))) break;
                EchoGate gate(c->sampleRate(), c->frameSize(), gateSettings);
                outs[which] = cancelled(*c, f, gated ? &gate : nullptr);
                if (gated && which == 0) {
                    // Share of her sentences' frames that the gate closed with the user silent.
                    EchoGate again(c->sampleRate(), c->frameSize(), gateSettings);
                    AudioError e2;
                    auto c2 = makeEchoCanceller(kind, e2);
                    size_t shut = 0, all = 0;
                    std::vector<float> ref(c2->frameSize()), out(c2->frameSize());
                    const long lead = std::lround(c2->referenceLead() * kRate);
                    for (size_t at = 0; at + c2->frameSize() <= f.mic.size(); at += c2->frameSize()) {
                        for (uint32_t i = 0; i < c2->frameSize(); ++i) {
                            long j = long(at + i) + lead;
                            ref[i] = (j >= 0 && size_t(j) < f.her.size()) ? f.her[size_t(j)] : 0.0f;
                        }
                        c2->process(f.mic.data() + at, ref.data(), out.data());
                        again.process(ref.data(), f.mic.data() + at, out.data());
                        const size_t lag = size_t(again.delayFrames() - 1) * c2->frameSize();
                        bool inside = false;
                        for (auto& sn : f.sentences) inside = inside || (at >= sn.first + lag && at < sn.second + lag);
                        if (!inside) continue;
                        ++all;
                        shut += !again.lastPassed();
                    }
                    closed = all ? 100.0 * double(shut) / double(all) : 0;
                }
            }
            if (!made) continue;
            const std::vector<float>* p[2] = {&outs[0], &outs[1]};
            count(p, std::string(cancellerName(kind)) + (gated ? " + gate" : ""), closed);
        }
    // The control: her echo taken away exactly, the user's voice untouched. Its false
    // barges are the recognizer's own; its detections are the most any canceller can reach.
    std::vector<float> clean[2] = {silent.userAt, barging.userAt};
    std::mt19937 rng(2);
    std::normal_distribution<float> gauss(0, 1);
    for (auto& v : clean)
        for (auto& x : v) x += 1e-4f * gauss(rng);  // the microphone's own noise, as in the fixture
    const std::vector<float>* p[2] = {&clean[0], &clean[1]};
    count(p, "no echo", -1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool barge = true, bargeOnly = false;
    BargeOptions o;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-barge") barge = false;
        else if (a == "--barge-only") bargeOnly = true;
        else if (a == "--gate-only") bargeOnly = o.gateOnly = true;
        else if (a == "--gated-only") o.gatedOnly = true;
        else if (a == "--sentences" && i + 1 < argc) o.sentences = size_t(std::max(1, std::atoi(argv[++i])));
        else if (a == "--gate-db" && i + 1 < argc) o.gate.thresholdDb = std::atof(argv[++i]);
        else if (a == "--gate-bands" && i + 1 < argc) o.gate.bandsToOpen = uint32_t(std::max(1, std::atoi(argv[++i])));
        else if (a == "--gate-spread" && i + 1 < argc) o.gate.spreadSeconds = std::atof(argv[++i]);
        else if (a == "--gate-look" && i + 1 < argc) o.gate.lookaheadSeconds = std::atof(argv[++i]);
        else if (a == "--gate-share" && i + 1 < argc) o.gate.shareToOpen = std::atof(argv[++i]);
        else if (a == "--gate-hold" && i + 1 < argc) o.gate.holdSeconds = std::atof(argv[++i]);
        else if (a == "--user-db" && i + 1 < argc) o.userOverEchoDb = std::atof(argv[++i]);
        else if (a == "--cancellers" && i + 1 < argc) {
            o.cancellers.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                CancellerKind k;
                if (cancellerFromName(list.substr(at, comma - at), k)) o.cancellers.push_back(k);
                at = comma + 1;
            }
        }
    }
    if (bargeOnly) return bargeTable(o) ? 0 : 1;
    std::string tmpl = (fs::temp_directory_path() / "wenmar-echo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    auto say = [&](const std::string& name, const std::string& text) {
        return speech(dir, name, "espeak-ng -v en-us+f3 -s 165 -w '" + (dir / (name + ".wav")).string() + "' \"" + text + "\"");
    };
    auto her = say("her", kHerText);
    auto more1 = say("more1", kHerMore[0]);
    auto more2 = say("more2", kHerMore[1]);
    auto user = speech(dir, "user", "flite -voice rms -t \"" + std::string(kUserText) + "\" -o '" + (dir / "user.wav").string() + "'");
    fs::remove_all(dir);
    if (her.empty() || more1.empty() || more2.empty() || user.empty()) {
        std::fprintf(stderr, "could not make the speech fixture (espeak-ng, flite, sox)\n");
        return 1;
    }
    // Both voices at the same loudness.
    auto normalise = [](std::vector<float>& v, double rms) {
        double e = std::sqrt(energy(v, 0, v.size()) / double(v.size()));
        for (auto& s : v) s = float(s * rms / e);
    };
    for (auto* v : {&her, &more1, &more2, &user}) normalise(*v, 0.1);
    if (her.size() < size_t(8.0 * kRate)) {
        std::fprintf(stderr, "her sentence is too short for double talk\n");
        return 1;
    }
    const UserClip at7{size_t(7.0 * kRate), &user};
    run(makeFixture("plain room", {her}, {at7}, 0.2, 0.04, 0, 0, 0));
    run(makeFixture("hard room", {her, more1, more2}, {at7}, 0.25, 0.05, 2.0, 50, 1.0));
    if (barge && !bargeTable(o)) return 1;
    std::printf("\ncommand: bench_echo_cancel (bench/echo_cancel.cpp)\n");
    return 0;
}
