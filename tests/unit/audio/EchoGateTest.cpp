#include "platform/audio/EchoGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace wenmar::platform;

namespace {

constexpr double kRate = 16000;
constexpr uint32_t kFrame = 160;

double energyOf(const std::vector<float>& v) {
    double e = 0;
    for (float x : v) e += double(x) * x;
    return e / double(v.size());
}

double dB(double e) { return 10 * std::log10(std::max(e, 1e-20)); }

// Her voice: noise in syllables (4 a second) at about -20 dBFS; what the canceller leaves
// of it: the same 20 ms later and `echoDb` down, over a microphone floor near -80 dBFS.
struct Room {
    explicit Room(double echoDb) : echo(std::pow(10.0, echoDb / 20)) {}
    double echo;
    std::mt19937 rng{3};
    std::normal_distribution<float> gauss{0, 1};
    std::vector<float> past = std::vector<float>(320, 0.0f);
    size_t t = 0;

    // One frame of reference and the cancelled microphone, with `user` added to it.
    void frame(std::vector<float>& ref, std::vector<float>& out, double user = 0, bool sheSpeaks = true) {
        ref.resize(kFrame);
        out.resize(kFrame);
        for (uint32_t i = 0; i < kFrame; ++i, ++t) {
            const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * double(t) / kRate);
            ref[i] = sheSpeaks ? float(0.1 * syllable * gauss(rng)) : 0.0f;
            past.push_back(ref[i]);
            out[i] = float(echo * past[past.size() - 321] + 1e-4 * gauss(rng) + user * gauss(rng));
        }
        past.erase(past.begin(), past.begin() + kFrame);
    }
};

// With her silent nothing is touched: what comes out is what went in, delayFrames() later.
TEST(EchoGate, PassesEverythingWhileHerReferenceIsSilent) {
    EchoGate gate(kRate, kFrame);
    ASSERT_GE(gate.delayFrames(), 1u);
    Room room(-20);
    std::vector<float> ref, out;
    std::vector<std::vector<float>> in;
    for (int k = 0; k < 100; ++k) {
        room.frame(ref, out, k % 7 == 0 ? 0.05 : 0.0, false);
        in.push_back(out);
        gate.process(ref.data(), out.data(), out.data());
        ASSERT_TRUE(gate.lastPassed()) << k;
        const long from = k - long(gate.delayFrames());
        for (uint32_t i = 0; i < kFrame; ++i) ASSERT_NEAR(out[i], from >= 0 ? in[size_t(from)][i] : 0.0f, 1e-6) << k << " " << i;
    }
}

// Her echo alone is shut out from the first frame on (the room is not learnt yet) and
// stays out once learnt; what replaces it is noise at the microphone's floor, not silence.
TEST(EchoGate, HerEchoAloneBecomesComfortNoise) {
    for (double echoDb : {0.0, -6.0, -20.0, -40.0}) {
        SCOPED_TRACE(echoDb);
        EchoGate gate(kRate, kFrame);
        Room room(echoDb);
        std::vector<float> ref, out;
        for (int k = 0; k < 50; ++k) {  // the floor is seen before she speaks
            room.frame(ref, out, 0, false);
            gate.process(ref.data(), out.data(), out.data());
        }
        int open = 0, closed = 0;
        double noise = 0;
        for (int k = 0; k < 1000; ++k) {
            room.frame(ref, out);
            gate.process(ref.data(), out.data(), out.data());
            if (gate.lastPassed()) {
                ++open;
            } else {
                ++closed;
                noise += energyOf(out);
            }
        }
        EXPECT_LE(open, 20) << "frames of her echo let through";
        ASSERT_GT(closed, 0);
        EXPECT_NEAR(dB(noise / closed), dB(1e-8), 4.0) << "comfort noise at the floor";
    }
}

// The user talking over her: a word well above her echo goes through and is held 200 ms
// after it; one only a little above it stays out. The gate's bar is its threshold.
TEST(EchoGate, UserOverHerEchoPassesAndIsHeld) {
    struct Case {
        double thresholdDb, userOverEchoDb;
        bool heard;
    };
    const Case cases[] = {{6, 15, true}, {6, 10, true}, {6, 0, false}, {3, 8, true}, {12, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.thresholdDb << " dB bar, user " << c.userOverEchoDb << " dB");
        EchoGateSettings s;
        s.thresholdDb = c.thresholdDb;
        EchoGate gate(kRate, kFrame, s);
        Room room(-20);
        std::vector<float> ref, out;
        for (int k = 0; k < 300; ++k) {  // the room is learnt
            room.frame(ref, out);
            gate.process(ref.data(), out.data(), out.data());
        }
        // Echo energy: 0.1² × ½-ish syllable × echo²; the user's noise is set against it.
        const double echoRms = 0.1 * std::sqrt(0.375) * room.echo;
        const double user = echoRms * std::pow(10.0, c.userOverEchoDb / 20);
        // A half-second word, then her echo alone. The gate decides on what it heard
        // `look` frames before.
        const int look = int(gate.delayFrames()) - 1;
        std::vector<bool> passed;
        for (int k = 0; k < 50 + look + 40; ++k) {
            room.frame(ref, out, k < 50 ? user : 0.0);
            gate.process(ref.data(), out.data(), out.data());
            passed.push_back(gate.lastPassed());
        }
        int open = 0;
        for (int k = look; k < 50 + look; ++k) open += passed[size_t(k)];
        if (!c.heard) {
            EXPECT_LT(open, 15);
            continue;
        }
        EXPECT_GE(open, 45);
        int held = 0;  // after the word: held, then shut again
        for (int k = 50 + look; k < int(passed.size()) && passed[size_t(k)]; ++k) ++held;
        EXPECT_GE(held, 19);
        EXPECT_LE(held, 25);
    }
}

// A voice is heard in the bands where it stands out, long before it is louder than her
// echo as a whole: her voice low (below 500 Hz), the user's three tones near 2.5 kHz at
// the same loudness as her echo. What goes on is the canceller's output untouched, some
// frames later.
TEST(EchoGate, UserStandingOutInHisBandsPassesUntouched) {
    EchoGate gate(kRate, kFrame);
    std::mt19937 rng{5};
    std::normal_distribution<float> gauss{0, 1};
    std::vector<float> past(320, 0.0f), ref(kFrame), mic(kFrame), out(kFrame);
    std::vector<std::vector<float>> in;
    double low = 0, echo = 0;
    size_t t = 0;
    auto frame = [&](double userRms) {
        for (uint32_t i = 0; i < kFrame; ++i, ++t) {
            low += 0.15 * (gauss(rng) - low);
            const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * double(t) / kRate);
            ref[i] = float(0.3 * syllable * low);
            past.push_back(ref[i]);
            const double e = 0.1 * past[past.size() - 321];
            echo += e * e;
            double user = 0;
            for (double hz : {2100.0, 2500.0, 2900.0}) user += std::sin(2 * M_PI * hz * double(t) / kRate);
            mic[i] = float(e + 1e-4 * gauss(rng) + userRms * std::sqrt(2.0 / 3) * user);
        }
        past.erase(past.begin(), past.begin() + kFrame);
        in.push_back(mic);
        out = mic;
        gate.process(ref.data(), mic.data(), out.data());
    };
    int open = 0;
    for (int k = 0; k < 400; ++k) {  // her echo alone: learnt, and shut
        if (k == 300) echo = 0;
        frame(0);
        if (k >= 300) open += gate.lastPassed();
    }
    EXPECT_LE(open, 3) << "frames of her echo let through";
    const double echoRms = std::sqrt(echo / (100.0 * kFrame));
    open = 0;
    int untouched = 0;
    bool passedBefore = false;
    const int look = int(gate.delayFrames()) - 1;
    for (int k = 0; k < look; ++k) frame(echoRms);  // decided on what was heard before
    for (int k = 0; k < 50; ++k) {  // a half-second word, as loud as her echo
        frame(echoRms);
        const bool passed = gate.lastPassed();
        open += passed;
        if (passed && passedBefore) {
            const auto& then = in[in.size() - 1 - gate.delayFrames()];
            bool same = true;
            for (uint32_t i = 0; i < kFrame; ++i) same = same && std::abs(out[i] - then[i]) < 1e-6f;
            untouched += same;
        }
        passedBefore = passed;
    }
    EXPECT_GE(open, 45);
    EXPECT_GE(untouched, open - 2) << "what goes on is the canceller's output, a frame later";
}

// A new output stream's first sentence goes out before its timing is known: the echo
// heard then need not be what her reference says (here: louder than all of it, from
// another part of her sentence). The gate opens only once it has heard her alone for a
// while, so that sentence stays out too.
TEST(EchoGate, HerFirstSentenceOffItsReferenceStaysOut) {
    EchoGate gate(kRate, kFrame);
    std::mt19937 rng{7};
    std::normal_distribution<float> gauss{0, 1};
    std::vector<float> past(320, 0.0f), ref(kFrame), mic(kFrame);
    int open = 0;
    for (size_t k = 0; k < 250; ++k) {
        for (uint32_t i = 0; i < kFrame; ++i) {
            const size_t t = k * kFrame + i;
            const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * double(t) / kRate);
            ref[i] = float(0.1 * syllable * gauss(rng));
            past.push_back(ref[i]);
            // For the first 0.4 s her echo is 10 dB over anything her reference holds.
            const double echo = t < 6400 ? 0.3 * gauss(rng) : 0.3 * past[past.size() - 321];
            mic[i] = float(echo + 1e-4 * gauss(rng));
        }
        past.erase(past.begin(), past.begin() + kFrame);
        gate.process(ref.data(), mic.data(), mic.data());
        open += gate.lastPassed();
    }
    EXPECT_EQ(open, 0);
}

// At her onset the echo may come a little before its reference (seen on a loopback):
// with her expected echo still low, that alone would open the gate. Her next sentence,
// its echo 30 ms early for its first 0.2 s, stays out.
TEST(EchoGate, HerEchoAheadOfItsReferenceAtHerOnsetStaysOut) {
    EchoGate gate(kRate, kFrame);
    std::mt19937 rng{9};
    std::normal_distribution<float> gauss{0, 1};
    // Two sentences of 2 s with a second between; the room is learnt on the first.
    const size_t sentence = size_t(2 * kRate), pause = size_t(kRate);
    std::vector<float> her(2 * sentence + pause + kFrame * 10, 0.0f);
    for (size_t t = 0; t < her.size(); ++t)
        if (t < sentence || (t >= sentence + pause && t < 2 * sentence + pause))
            her[t] = float(0.1 * (0.5 + 0.5 * std::sin(2 * M_PI * 4 * double(t) / kRate)) * gauss(rng));
    std::vector<float> ref(kFrame), mic(kFrame);
    int open = 0;
    for (size_t k = 0; (k + 1) * kFrame < her.size(); ++k) {
        for (uint32_t i = 0; i < kFrame; ++i) {
            const size_t t = k * kFrame + i;
            const bool early = t >= sentence + pause / 2 && t < sentence + pause + 3200;
            const long at = early ? long(t) + 480 : long(t) - 320;
            ref[i] = her[t];
            mic[i] = float((at >= 0 && size_t(at) < her.size() ? 0.3 * her[size_t(at)] : 0.0) + 1e-4 * gauss(rng));
        }
        gate.process(ref.data(), mic.data(), mic.data());
        if (k * kFrame >= sentence + pause) open += gate.lastPassed();
    }
    EXPECT_EQ(open, 0);
}

// Her voice played with no reference to place it (a new stream's guessed timing put it
// elsewhere): without `playing` the gate takes her for silent and lets her echo through;
// with it, her echo stays out, and the user is heard again once she is silent.
TEST(EchoGate, HerVoicePlayingWithoutItsReferenceStaysOut) {
    for (bool playing : {false, true}) {
        SCOPED_TRACE(playing);
        EchoGate gate(kRate, kFrame);
        std::mt19937 rng{11};
        std::normal_distribution<float> gauss{0, 1};
        std::vector<float> silent(kFrame, 0.0f), mic(kFrame);
        int open = 0;
        for (int k = 0; k < 100; ++k) {
            for (auto& x : mic) x = float(0.03 * gauss(rng));
            gate.process(silent.data(), mic.data(), mic.data(), playing);
            open += gate.lastPassed();
        }
        EXPECT_EQ(open, playing ? 0 : 100);
        gate.process(silent.data(), mic.data(), mic.data(), false);
        EXPECT_TRUE(gate.lastPassed());
    }
}

}  // namespace
