#pragma once
#include "platform/audio/Fft.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace wenmar::platform {

struct EchoGateSettings {
    // A band counts as the user's while she plays only this far above her expected echo
    // in that band.
    double thresholdDb = 6.0;
    // The user speaks over her when at least this many bands count as his at once...
    uint32_t bandsToOpen = 2;
    // ...and they carry at least this share of the microphone's energy in speech (her
    // echo now and then stands out in a band or two where she is faint).
    double shareToOpen = 0.2;
    // A pass holds the frames after it open for this long (word endings, short gaps; at
    // 0.2 s fewer of the user's words over her reached the recognizer whole).
    double holdSeconds = 0.4;
    // Her echo may come this much later than her reference says (a delay the stream
    // latencies do not show: the room, a loopback, a Bluetooth speaker): her loudest
    // reference over this window sets the echo expected.
    double spreadSeconds = 0.15;
    // ...or this much sooner: the gate's output waits this long, besides the frame its
    // windows take (none: in the bench it cost more of the user than it kept of her out).
    double lookaheadSeconds = 0.0;
    // How fast her expected echo dies away after that (the room's tail).
    double releaseDbPerSecond = 150.0;
};

// Speech-presence gate after the echo canceller. The recognizer ignores level, so what
// the canceller leaves of her voice still decodes into words. While her reference plays,
// the gate looks at the microphone band by band (critical bands, 20 ms windows): a band
// is the user's when it is clearly louder than the echo expected there from her
// reference and the room's coupling in that band. Where enough bands are his, the
// canceller's output goes on untouched (and is held a little); elsewhere it becomes
// noise at the output's floor, shaped band by band. Deciding on the microphone, not on
// what the canceller leaves, keeps the decision from swinging with its adaptation; a
// voice stands out in some bands long before it is louder than her echo as a whole.
// The coupling is learnt band by band from the frames the gate keeps shut. One audio
// thread; no allocation after construction. The output lags delayFrames() (the windows
// overlap by half, so a frame that goes on comes back exactly).
class EchoGate {
public:
    EchoGate(double sampleRate, uint32_t frameSize, EchoGateSettings settings = {});

    // `frame` is the canceller's output for `microphone`, `reference` what was played
    // with it; each holds frameSize() samples. `frame` is overwritten with the gated
    // output, delayFrames() later than its input.
    void process(const float* reference, const float* microphone, float* frame);
    void reset();

    uint32_t frameSize() const { return frameSize_; }
    // How many frames the output lags its input.
    uint32_t delayFrames() const { return lookFrames_ + 1; }
    // The last frame went through (for tests and the bench).
    bool lastPassed() const { return lastPassed_; }
    // Bands of the last frame that counted as the user's.
    uint32_t lastBands() const { return lastBands_; }
    // Microphone over reference energy as learnt, the mean over the speech bands (dB).
    double couplingDb() const;

    static constexpr uint32_t kMaxBands = 24;
    static constexpr uint32_t kMaxSpread = 64;

private:
    struct Band {
        uint32_t from = 0, to = 0;  // bins
        double logCoupling = 0;     // natural log of the energy ratio
        double envelope = 0;        // her recent reference energy, held over the tail
        double mic = 0;             // the microphone's energy in this frame
        double micFloor = -1, outFloor = -1, micSmooth = -1, outSmooth = -1;
        bool speech = false;        // one of the bands that decide
        bool mine = false;
    };

    double rate_;
    uint32_t frameSize_, window_;
    EchoGateSettings settings_;
    Fft fft_;
    double threshold_ = 4.0;  // as an energy ratio
    double release_ = 0.7;    // per frame, energy
    uint32_t holdFrames_ = 20;
    std::vector<float> shape_;  // sqrt-Hann: analysis and synthesis
    std::vector<float> refHist_, micHist_, outHist_, overlap_;
    std::vector<std::complex<float>> a_, b_;
    std::array<Band, kMaxBands> bands_{};
    uint32_t bandCount_ = 0, speechBands_ = 0;
    std::array<std::array<double, kMaxBands>, kMaxSpread> recent_{};
    std::array<double, kMaxSpread> recentFrame_{};
    double frameEnvelope_ = 0;
    uint32_t spreadFrames_ = 1, recentAt_ = 0, lookFrames_ = 0;
    uint32_t holdLeft_ = 0, aboveRun_ = 0, lastBands_ = 0;
    uint32_t noise_ = 0x1234567u;
    bool lastPassed_ = true;
};

}  // namespace wenmar::platform
