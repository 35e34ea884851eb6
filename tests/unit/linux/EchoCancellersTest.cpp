// The echo cancellers the engine can be given: each by its name, what each leaves of the
// user's voice with her silent, and the residual suppression really taking part.
#include "platform/audio/linux/EchoCancellers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace wenmar::platform::linux_ {
namespace {

constexpr size_t kRate = 16000;

std::vector<float> noise(size_t n, float rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0, rms);
    std::vector<float> v(n);
    for (auto& x : v) x = gauss(rng);
    return v;
}

double energy(const std::vector<float>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) e += double(v[i]) * v[i];
    return e;
}

// Runs `mic` through a canceller whose reference at each sample is `her` as heard
// referenceLead() later.
std::vector<float> cancel(EchoCanceller& c, const std::vector<float>& mic, const std::vector<float>& her) {
    const uint32_t fs = c.frameSize();
    const long lead = std::lround(c.referenceLead() * c.sampleRate());
    std::vector<float> out(mic.size(), 0.0f), ref(fs);
    for (size_t at = 0; at + fs <= mic.size(); at += fs) {
        for (uint32_t i = 0; i < fs; ++i) {
            const long j = long(at + i) + lead;
            ref[i] = j >= 0 && size_t(j) < her.size() ? her[size_t(j)] : 0.0f;
        }
        c.process(mic.data() + at, ref.data(), out.data() + at);
    }
    return out;
}

TEST(EchoCancellers, EachByItsNameAt16kHzIn10msBlocks) {
    for (auto kind : kAllCancellers) {
        SCOPED_TRACE(cancellerName(kind));
        CancellerKind back = kind == CancellerKind::Speex ? CancellerKind::WebRtc : CancellerKind::Speex;
        ASSERT_TRUE(cancellerFromName(cancellerName(kind), back));
        EXPECT_EQ(back, kind);
        AudioError error;
        auto c = makeEchoCanceller(kind, error);
        ASSERT_TRUE(c) << error.text();
        EXPECT_EQ(c->sampleRate(), 16000.0);
        EXPECT_EQ(c->frameSize(), 160u);
    }
    CancellerKind k;
    for (const char* wrong : {"", "Speex", "speex ", "webrtc-medium"}) EXPECT_FALSE(cancellerFromName(wrong, k)) << wrong;
}

// Nothing but echo cancelling: no noise suppression, gain control or filter touches a
// steady noise-like voice when there is no echo to remove.
TEST(EchoCancellers, WithHerSilentTheUserComesThroughWhole) {
    const auto user = noise(4 * kRate, 0.05f, 1);
    const std::vector<float> silent;
    for (auto kind : kAllCancellers) {
        SCOPED_TRACE(cancellerName(kind));
        AudioError error;
        auto c = makeEchoCanceller(kind, error);
        ASSERT_TRUE(c);
        const auto out = cancel(*c, user, silent);
        const double gainDb = 10 * std::log10(energy(out, kRate, 4 * kRate) / energy(user, kRate, 4 * kRate));
        EXPECT_NEAR(gainDb, 0.0, 1.0);
    }
}

// Her voice through a loudspeaker that clips softly leaves an echo that no linear filter
// removes whole; the residual suppression has to take off clearly more of it.
TEST(EchoCancellers, ResidualSuppressionTakesOffWhatTheFilterLeaves) {
    const auto her = noise(6 * kRate, 0.1f, 2);
    const size_t delay = kRate / 200;  // 5 ms from loudspeaker to microphone
    auto mic = noise(her.size(), 1e-4f, 3);
    for (size_t i = delay; i < mic.size(); ++i) mic[i] += 0.5f * std::tanh(3.0f * her[i - delay]) / 3.0f;
    auto suppressedDb = [&](CancellerKind kind) {
        AudioError error;
        auto c = makeEchoCanceller(kind, error);
        EXPECT_TRUE(c);
        if (!c) return 0.0;
        const auto out = cancel(*c, mic, her);
        return 10 * std::log10(energy(mic, 3 * kRate, 6 * kRate) / energy(out, 3 * kRate, 6 * kRate));
    };
    const double plain = suppressedDb(CancellerKind::Speex);
    for (auto kind : {CancellerKind::SpeexResidual, CancellerKind::SpeexResidualShort}) {
        SCOPED_TRACE(cancellerName(kind));
        EXPECT_GT(suppressedDb(kind), plain + 3.0) << "speex alone " << plain << " dB";
    }
}

}  // namespace
}  // namespace wenmar::platform::linux_
