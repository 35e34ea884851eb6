#pragma once
#include <array>
#include <cstdint>

namespace wenmar::platform {

struct EchoGateSettings {
    // A frame passes while she plays only this far above her expected echo.
    double thresholdDb = 6.0;
    // A pass holds the frames after it open for this long (word endings, short gaps).
    double holdSeconds = 0.2;
    // Her echo may come this much later than her reference says (a delay the stream
    // latencies do not show: the room, a loopback, a Bluetooth speaker): her loudest
    // reference over this window sets the echo expected.
    double spreadSeconds = 0.15;
    // How fast her expected echo dies away after that (the room's tail).
    double releaseDbPerSecond = 150.0;
};

// Speech-presence gate after the echo canceller. The recognizer ignores level, so what
// the canceller leaves of her voice still decodes into words; while her reference plays,
// a frame goes on only when the microphone is clearly louder than the echo expected from
// her reference, and a frame that does not is replaced by noise at the microphone's
// floor. The echo coupling (microphone over reference energy) is learnt from the frames
// the gate keeps shut. One audio thread; no allocation after construction.
class EchoGate {
public:
    EchoGate(double sampleRate, uint32_t frameSize, EchoGateSettings settings = {});

    // `frame` is the canceller's output for `microphone`, `reference` what was played
    // with it; each holds frameSize() samples. The microphone decides (what the canceller
    // leaves swings with its adaptation; the room's coupling does not); a closed frame
    // is overwritten with comfort noise at the output's floor.
    void process(const float* reference, const float* microphone, float* frame);
    void reset();

    uint32_t frameSize() const { return frameSize_; }
    // The last frame went through (for tests and the bench).
    bool lastPassed() const { return lastPassed_; }
    // Microphone over reference energy as learnt (dB).
    double couplingDb() const;

private:
    double rate_;
    uint32_t frameSize_;
    EchoGateSettings settings_;
    double threshold_ = 4.0;      // as an energy ratio
    double release_ = 0.7;        // per frame, energy
    uint32_t holdFrames_ = 20;
    double logCoupling_ = 0;      // natural log of the energy ratio
    double refEnvelope_ = 0;      // her recent reference energy, held over the tail
    double floor_ = -1;           // the output's noise floor (energy per sample)
    uint32_t holdLeft_ = 0, aboveRun_ = 0;
    std::array<double, 64> recent_{};  // her reference energy of the last frames
    uint32_t spreadFrames_ = 1, recentAt_ = 0;
    uint32_t noise_ = 0x1234567u;
    bool lastPassed_ = true;
};

}  // namespace wenmar::platform
