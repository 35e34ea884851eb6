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
// so it follows the echo's loud frames rather than its average.
constexpr double kLearnUp = 0.5, kLearnDown = 0.01;
// Frames in a row above the bar that open the gate.
constexpr uint32_t kOpenFrames = 2;
// No more than 0.2 dB down a frame (20 dB a second).
constexpr double kMostFall = 0.046;
// While frames pass (the user, or a louder room) it creeps up, 2 dB a second.
constexpr double kCreepPerSecond = 0.46;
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
    spreadFrames_ = uint32_t(std::clamp<long>(std::lround(settings_.spreadSeconds / frameSeconds), 1, long(recent_.size())));
    reset();
}

void EchoGate::reset() {
    logCoupling_ = kStartCoupling;
    refEnvelope_ = 0;
    recent_.fill(0);
    recentAt_ = 0;
    floor_ = -1;
    holdLeft_ = 0;
    aboveRun_ = 0;
    lastPassed_ = true;
}

double EchoGate::couplingDb() const { return logCoupling_ * 10.0 / std::log(10.0); }

void EchoGate::process(const float* reference, const float* microphone, float* frame) {
    const uint32_t n = frameSize_;
    const double frameSeconds = double(n) / rate_;
    double eRef = 0, eOut = 0, eMic = 0;
    for (uint32_t i = 0; i < n; ++i) {
        eRef += double(reference[i]) * reference[i];
        eOut += double(frame[i]) * frame[i];
        eMic += double(microphone[i]) * microphone[i];
    }
    eRef /= n;
    eOut /= n;
    eMic /= n;

    recent_[recentAt_] = eRef;
    recentAt_ = (recentAt_ + 1) % spreadFrames_;
    const double loudest = *std::max_element(recent_.begin(), recent_.begin() + spreadFrames_);
    refEnvelope_ = std::max(loudest, refEnvelope_ * release_);
    const bool sheIsSilent = refEnvelope_ < kReferenceSilent;
    // The floor is learnt while she is silent; while she speaks it only falls, as her
    // echo would lift it (a floor first taken from her echo made noise bursts that the
    // recognizer heard as words). Not known yet: closed frames are silence, as before.
    if (eOut > kDigitalSilence) {
        if (floor_ < 0) {
            if (sheIsSilent) floor_ = eOut;
        }
        else if (eOut < floor_)
            floor_ += kFloorFall * (eOut - floor_);
        else if (sheIsSilent)
            floor_ = std::min(eOut, floor_ * std::exp(kFloorRisePerSecond * frameSeconds));
    }
    if (sheIsSilent) {
        lastPassed_ = true;
        holdLeft_ = aboveRun_ = 0;
        return;
    }

    const double expected = std::exp(logCoupling_) * refEnvelope_;
    const bool above = eMic >= threshold_ * expected;
    // One loud frame alone does not open it: her echo's onset a little early against
    // its reference, a click. Speech stays above for longer.
    aboveRun_ = above ? aboveRun_ + 1 : 0;
    const bool opens = aboveRun_ >= kOpenFrames;
    if (opens) {
        holdLeft_ = holdFrames_;
        logCoupling_ = std::min(kMostCoupling, logCoupling_ + kCreepPerSecond * frameSeconds);
    } else if (!above && holdLeft_ == 0 && eMic > kDigitalSilence) {
        // Only while the gate is shut is she taken to speak alone: a held frame is the
        // user's word going on. A frame with nothing in it (the echo not there yet) says
        // nothing of the room, and no one frame takes the coupling down far.
        const double r = std::log(eMic / refEnvelope_);
        const double step = (r > logCoupling_ ? kLearnUp : kLearnDown) * (r - logCoupling_);
        logCoupling_ += std::max(step, -kMostFall);
        logCoupling_ = std::min(logCoupling_, kMostCoupling);
    }
    if (opens || holdLeft_ > 0) {
        if (!opens) --holdLeft_;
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
