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

// The user talking over her: a word well above her echo goes through and is held for the
// gate's hold after it; one only a little above it stays out. The gate's bar is its threshold.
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
        const int hold = int(std::lround(s.holdSeconds * kRate / kFrame));
        std::vector<bool> passed;
        for (int k = 0; k < 50 + look + hold + 20; ++k) {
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
        EXPECT_GE(held, hold - 1);
        EXPECT_LE(held, hold + 5);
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

}  // namespace
