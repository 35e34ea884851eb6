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

// With her silent nothing is touched: what comes out is what went in, one frame later.
TEST(EchoGate, PassesEverythingWhileHerReferenceIsSilent) {
    EchoGate gate(kRate, kFrame);
    Room room(-20);
    std::vector<float> ref, out, before(kFrame, 0.0f);
    for (int k = 0; k < 100; ++k) {
        room.frame(ref, out, k % 7 == 0 ? 0.05 : 0.0, false);
        const auto in = out;
        gate.process(ref.data(), out.data(), out.data());
        ASSERT_TRUE(gate.lastPassed()) << k;
        for (uint32_t i = 0; i < kFrame; ++i) ASSERT_NEAR(out[i], before[i], 1e-6) << k << " " << i;
        before = in;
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
        int open = 0;
        for (int k = 0; k < 50; ++k) {  // a half-second word
            room.frame(ref, out, user);
            gate.process(ref.data(), out.data(), out.data());
            open += gate.lastPassed();
        }
        if (!c.heard) {
            EXPECT_LT(open, 15);
            continue;
        }
        EXPECT_GE(open, 45);
        int held = 0;
        for (int k = 0; k < 40; ++k) {  // after the word: held, then shut again
            room.frame(ref, out);
            gate.process(ref.data(), out.data(), out.data());
            if (!gate.lastPassed()) break;
            ++held;
        }
        EXPECT_GE(held, 19);
        EXPECT_LE(held, 25);
    }
}

}  // namespace
