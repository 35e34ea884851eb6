#include "platform/audio/EchoGate.h"

#include <algorithm>
#include <cmath>

namespace wenmar::platform {

namespace {
// Below this her reference counts as silent (about -80 dBFS): nothing to gate.
constexpr double kReferenceSilent = 1e-8;
// Start from a coupling of 0 dB: until the room is learnt, her echo is taken to be as
// loud as what she plays, so the first sentence cannot slip through.
constexpr double kStartCoupling = 0.0;
// Learning the coupling from frames under the bar: up fast, down slowly (a second or so),
// so it follows the echo's loud frames rather than its average: what the canceller
// leaves comes in bursts well above its mean.
constexpr double kLearnUp = 0.5, kLearnDown = 0.01;
// While frames pass (the user, or a louder room) it creeps up, about 1 dB a second.
constexpr double kCreepPerSecond = 0.23;
// The coupling never goes past this (dB as a natural log): a gate that learnt a louder
// echo than this would hold the user out.
constexpr double kMostCoupling = 2.3;  // 10 dB
// The noise floor follows quieter frames quickly and, while she is silent, rises 3 dB a
// second; digital silence (a stream that has not begun) says nothing about it.
constexpr double kFloorFall = 0.3, kFloorRisePerSecond = 0.69, kDigitalSilence = 1e-14;
}  // namespace

EchoGate::EchoGate(double sampleRate, uint32_t frameSize, EchoGateSettings settings)
    : rate_(sampleRate > 0 ? sampleRate : 16000), frameSize_(std::max<uint32_t>(frameSize, 1)), settings_(settings) {
    const double frameSeconds = double(frameSize_) / rate_;
    threshold_ = std::pow(10.0, settings_.thresholdDb / 10.0);
    release_ = std::pow(10.0, -settings_.releaseDbPerSecond * frameSeconds / 10.0);
    holdFrames_ = uint32_t(std::lround(settings_.holdSeconds / frameSeconds));
    reset();
}

void EchoGate::reset() {
    logCoupling_ = kStartCoupling;
    refEnvelope_ = 0;
    floor_ = -1;
    holdLeft_ = 0;
    lastPassed_ = true;
}

double EchoGate::couplingDb() const { return logCoupling_ * 10.0 / std::log(10.0); }

void EchoGate::process(const float* reference, float* frame) {
    const uint32_t n = frameSize_;
    const double frameSeconds = double(n) / rate_;
    double eRef = 0, eOut = 0;
    for (uint32_t i = 0; i < n; ++i) {
        eRef += double(reference[i]) * reference[i];
        eOut += double(frame[i]) * frame[i];
    }
    eRef /= n;
    eOut /= n;

    refEnvelope_ = std::max(eRef, refEnvelope_ * release_);
    const bool sheIsSilent = refEnvelope_ < kReferenceSilent;
    // While she speaks the floor only falls: her echo would lift it.
    if (eOut > kDigitalSilence) {
        if (floor_ < 0)
            floor_ = eOut;
        else if (eOut < floor_)
            floor_ += kFloorFall * (eOut - floor_);
        else if (sheIsSilent)
            floor_ = std::min(eOut, floor_ * std::exp(kFloorRisePerSecond * frameSeconds));
    }
    if (sheIsSilent) {
        lastPassed_ = true;
        holdLeft_ = 0;
        return;
    }

    const double expected = std::exp(logCoupling_) * refEnvelope_;
    const bool above = eOut >= threshold_ * expected;
    if (above) {
        holdLeft_ = holdFrames_;
        logCoupling_ = std::min(kMostCoupling, logCoupling_ + kCreepPerSecond * frameSeconds);
    } else if (holdLeft_ == 0) {
        // Only while the gate is shut is she taken to speak alone: a held frame is the
        // user's word going on.
        const double r = std::log(std::max(eOut, 1e-20) / refEnvelope_);
        logCoupling_ += (r > logCoupling_ ? kLearnUp : kLearnDown) * (r - logCoupling_);
        logCoupling_ = std::min(logCoupling_, kMostCoupling);
    }
    if (above || holdLeft_ > 0) {
        if (!above) --holdLeft_;
        lastPassed_ = true;
        return;
    }
    lastPassed_ = false;
    // Uniform noise of the floor's energy: a² / 3 = floor.
    const float a = float(std::sqrt(3.0 * std::max(floor_, 0.0)));
    for (uint32_t i = 0; i < n; ++i) {
        noise_ = noise_ * 1664525u + 1013904223u;
        frame[i] = a * (float(noise_ >> 8) / 8388608.0f - 1.0f);
    }
}

}  // namespace wenmar::platform
