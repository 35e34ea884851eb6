// Compares the echo cancellers on one fixture: her voice (espeak-ng, a female variant) played
// by the engine and heard back through a simulated room, and the user's voice (flite, a
// male voice) spoken into the microphone while she still talks.
//
// Figures per canceller:
//   echo suppressed   her voice alone (4 s to 7 s, after adapting): microphone energy over
//                     output energy (dB)
//   user kept         double talk: gain of the user's voice in the output (0 dB = untouched)
//   user over rest    double talk: the user's voice over everything else left (dB)
//   cpu               processing time over audio time
//
// Run: build/dev/bench/bench_echo_cancel   (espeak-ng, flite and sox must be installed)
#include "platform/audio/linux/EchoCancellers.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace wenmar::platform;
using namespace wenmar::platform::linux_;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;

const char* kHerText =
    "Good evening. I found a quiet story for you tonight, about a lighthouse keeper who lived "
    "alone on a small island, and every morning he climbed the long stairs to watch the ships "
    "come home through the fog.";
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

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "wenmar-echo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    auto her = speech(dir, "her", "espeak-ng -v en-us+f3 -s 165 -w '" + (dir / "her.wav").string() + "' \"" + kHerText + "\"");
    auto user = speech(dir, "user", "flite -voice rms -t \"" + std::string(kUserText) + "\" -o '" + (dir / "user.wav").string() + "'");
    fs::remove_all(dir);
    if (her.empty() || user.empty()) {
        std::fprintf(stderr, "could not make the speech fixture (espeak-ng, flite, sox)\n");
        return 1;
    }

    // Both voices at the same loudness; her echo 6 dB below her voice.
    auto normalise = [](std::vector<float>& v, double rms) {
        double e = std::sqrt(energy(v, 0, v.size()) / double(v.size()));
        for (auto& s : v) s = float(s * rms / e);
    };
    normalise(her, 0.1);
    normalise(user, 0.1);

    // The room: a direct path 25 ms late and a decaying reverberant tail.
    std::mt19937 rng(1);
    std::normal_distribution<float> gauss(0, 1);
    std::vector<float> room(size_t(0.2 * kRate), 0.0f);
    const size_t direct = size_t(0.025 * kRate);
    room[direct] = 0.5f;
    for (size_t i = direct + 1; i < room.size(); ++i)
        room[i] = 0.05f * gauss(rng) * float(std::exp(-double(i - direct) / (0.04 * kRate)));

    const size_t userStart = size_t(7.0 * kRate);
    const size_t total = std::max(her.size(), userStart + user.size()) + kRate / 2;
    std::vector<float> echo(total, 0.0f), mic(total, 0.0f), userAt(total, 0.0f);
    for (size_t i = 0; i < her.size(); ++i)
        for (size_t k = 0; k < room.size() && i + k < total; ++k) echo[i + k] += her[i] * room[k];
    for (size_t i = 0; i < user.size(); ++i) userAt[userStart + i] = user[i];
    for (size_t i = 0; i < total; ++i) mic[i] = echo[i] + userAt[i] + 1e-4f * gauss(rng);
    const size_t doubleEnd = std::min(userStart + user.size(), her.size());
    if (doubleEnd <= userStart) {
        std::fprintf(stderr, "her sentence is too short for double talk\n");
        return 1;
    }

    std::printf("fixture: her %.2f s (espeak-ng en-us+f3), user %.2f s (flite rms) from 7.00 s; double talk %.2f s;\n"
                "echo suppressed measured over 4-7 s, after four seconds of her voice to adapt\n",
                double(her.size()) / kRate, double(user.size()) / kRate, double(doubleEnd - userStart) / kRate);
    std::printf("%-16s %18s %12s %16s %8s\n", "canceller", "echo suppressed", "user kept", "user over rest", "cpu");
    {
        const double g = 1.0;
        double rest = energy(echo, userStart, doubleEnd);
        std::printf("%-16s %15.1f dB %9.1f dB %13.1f dB %8s\n", "(none)", 0.0, dB(g * g),
                    dB(energy(userAt, userStart, doubleEnd) / rest), "-");
    }

    for (auto kind : {CancellerKind::Speex, CancellerKind::SpeexResidual, CancellerKind::WebRtc, CancellerKind::WebRtcHigh}) {
        AudioError error;
        auto c = makeEchoCanceller(kind, error);
        if (!c) {
            std::printf("%-16s %s\n", cancellerName(kind), error.text().c_str());
            continue;
        }
        const uint32_t fs = c->frameSize();
        const long lead = std::lround(c->referenceLead() * kRate);
        std::vector<float> out(total, 0.0f), ref(fs);
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t at = 0; at + fs <= total; at += fs) {
            for (uint32_t i = 0; i < fs; ++i) {
                long j = long(at + i) + lead;  // the engine runs the reference this much ahead
                ref[i] = (j >= 0 && size_t(j) < her.size()) ? her[size_t(j)] : 0.0f;
            }
            c->process(mic.data() + at, ref.data(), out.data() + at);
        }
        const double cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / (double(total) / kRate);

        const size_t aloneFrom = size_t(4.0 * kRate);  // after four seconds to adapt
        const double suppressed = dB(energy(mic, aloneFrom, userStart) / energy(out, aloneFrom, userStart));
        double uy = 0, uu = 0;
        for (size_t i = userStart; i < doubleEnd; ++i) {
            uy += double(out[i]) * userAt[i];
            uu += double(userAt[i]) * userAt[i];
        }
        const double g = uy / uu;
        double rest = 0;
        for (size_t i = userStart; i < doubleEnd; ++i) {
            double r = out[i] - g * userAt[i];
            rest += r * r;
        }
        std::printf("%-16s %15.1f dB %9.1f dB %13.1f dB %7.3fx\n", cancellerName(kind), suppressed, dB(g * g),
                    dB(g * g * uu / rest), cpu);
    }
    std::printf("command: bench_echo_cancel (bench/echo_cancel.cpp)\n");
    return 0;
}
