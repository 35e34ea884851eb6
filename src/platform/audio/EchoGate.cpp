#include "platform/audio/EchoGate.h"

#include <algorithm>
#include <cmath>

namespace wenmar::platform {

namespace {
// Critical-band edges (Hz); the bands from 100 Hz to 4.4 kHz carry speech and decide.
constexpr double kEdges[] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270, 1480,
                             1720, 2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000};
constexpr double kSpeechFrom = 100, kSpeechTo = 4400;
// Below this her reference counts as silent (about -80 dBFS): nothing to gate.
constexpr double kReferenceSilent = 1e-8;
// Start from a coupling of 0 dB: until the room is learnt, her echo is taken to be as
// loud as what she plays, so the first sentence cannot slip through.
constexpr double kStartCoupling = 0.0;
// Learning the coupling from frames under the bar: up fast, down slowly (a second or so),
// so it follows the echo's loud frames rather than its average.
constexpr double kLearnUp = 0.5, kLearnDown = 0.01;
// Frames in a row with enough of the user's bands that open the gate.
constexpr uint32_t kOpenFrames = 2;
// No more than 0.2 dB down a frame (20 dB a second).
constexpr double kMostFall = 0.046;
// While a band counts as the user's (him, or a louder room) its coupling creeps up, 2 dB
// a second.
constexpr double kCreepPerSecond = 0.46;
// The coupling never goes past this (dB as a natural log): a gate that learnt a louder
// echo than this would hold the user out.
constexpr double kMostCoupling = 2.3;  // 10 dB
// A floor follows quieter frames quickly and, while she is silent, rises 3 dB a second;
// digital silence (a stream that has not begun) says nothing about it.
constexpr double kFloorFall = 0.3, kFloorRisePerSecond = 0.69, kDigitalSilence = 1e-14, kFloorSmooth = 0.3;
// The least floor of comfort noise, energy per sample (-90 dBFS).
constexpr double kLeastFloor = 1e-9;

// Floor tracking: `sheIsSilent` frames may raise it, any quieter frame lowers it.
void follow(double& floor, double e, bool sheIsSilent, double rise) {
    if (floor < 0) {
        if (sheIsSilent) floor = e;
    } else if (e < floor) {
        floor += kFloorFall * (e - floor);
    } else if (sheIsSilent) {
        floor = std::min(e, floor * rise);
    }
}
}  // namespace

EchoGate::EchoGate(double sampleRate, uint32_t frameSize, EchoGateSettings settings)
    : rate_(sampleRate > 0 ? sampleRate : 16000),
      frameSize_(std::max<uint32_t>(frameSize, 1)),
      window_(2 * frameSize_),
      settings_(settings),
      fft_(window_ + window_ / 2) {
    const double frameSeconds = double(frameSize_) / rate_;
    threshold_ = std::pow(10.0, settings_.thresholdDb / 10.0);
    release_ = std::pow(10.0, -settings_.releaseDbPerSecond * frameSeconds / 10.0);
    holdFrames_ = uint32_t(std::lround(settings_.holdSeconds / frameSeconds));
    spreadFrames_ = uint32_t(std::clamp<long>(std::lround((settings_.spreadSeconds + settings_.lookaheadSeconds) / frameSeconds),
                                              1, long(kMaxSpread)));
    // Periodic sqrt-Hann over two frames: its squares at half a window apart sum to one,
    // so unchanged bands come back exactly.
    shape_.resize(window_);
    for (uint32_t i = 0; i < window_; ++i) shape_[i] = float(std::sin(M_PI * (double(i) + 0.5) / double(window_)));
    refHist_.assign(window_, 0.0f);
    lookFrames_ = uint32_t(std::clamp<long>(std::lround(settings_.lookaheadSeconds / frameSeconds), 0, long(kMaxSpread) / 2));
    micHist_.assign(window_ + size_t(lookFrames_) * frameSize_, 0.0f);
    outHist_.assign(micHist_.size(), 0.0f);
    overlap_.assign(frameSize_, 0.0f);
    a_.assign(fft_.size(), {});
    b_.assign(fft_.size(), {});
    const uint32_t half = fft_.size() / 2;
    const double binHz = rate_ / double(fft_.size());
    for (size_t e = 0; e + 1 < std::size(kEdges) && bandCount_ < kMaxBands; ++e) {
        const uint32_t from = std::min(half + 1, uint32_t(std::ceil(kEdges[e] / binHz)));
        const uint32_t to = kEdges[e + 1] >= rate_ / 2 ? half + 1 : std::min(half + 1, uint32_t(std::ceil(kEdges[e + 1] / binHz)));
        if (to > from) {
            Band& band = bands_[bandCount_++];
            band.from = from;
            band.to = to;
            band.speech = kEdges[e] >= kSpeechFrom && kEdges[e + 1] <= kSpeechTo;
        }
        if (to == half + 1) break;
    }
    reset();
}

void EchoGate::reset() {
    for (uint32_t k = 0; k < bandCount_; ++k) {
        Band& b = bands_[k];
        b.logCoupling = kStartCoupling;
        b.envelope = 0;
        b.micFloor = b.outFloor = b.micSmooth = b.outSmooth = -1;
        b.mine = false;
    }
    for (auto& r : recent_) r.fill(0);
    recentFrame_.fill(0);
    frameEnvelope_ = 0;
    recentAt_ = 0;
    std::fill(refHist_.begin(), refHist_.end(), 0.0f);
    std::fill(micHist_.begin(), micHist_.end(), 0.0f);
    std::fill(outHist_.begin(), outHist_.end(), 0.0f);
    std::fill(overlap_.begin(), overlap_.end(), 0.0f);
    holdLeft_ = aboveRun_ = lastBands_ = 0;
    lastPassed_ = true;
}

double EchoGate::couplingDb() const {
    double sum = 0;
    uint32_t n = 0;
    for (uint32_t k = 0; k < bandCount_; ++k)
        if (bands_[k].speech) {
            sum += bands_[k].logCoupling;
            ++n;
        }
    return n ? sum / n * 10.0 / std::log(10.0) : 0;
}

void EchoGate::process(const float* reference, const float* microphone, float* frame) {
    const uint32_t n = frameSize_, size = fft_.size(), half = size / 2;
    const double frameSeconds = double(n) / rate_;
    const double rise = std::exp(kFloorRisePerSecond * frameSeconds);

    // The microphone and the canceller's output wait `lookFrames_` frames, so that her
    // reference can be seen a little ahead of them: her echo may come before what the
    // reference says as well as after.
    const size_t kept = micHist_.size();
    std::copy(refHist_.begin() + n, refHist_.end(), refHist_.begin());
    std::copy(micHist_.begin() + n, micHist_.end(), micHist_.begin());
    std::copy(outHist_.begin() + n, outHist_.end(), outHist_.begin());
    std::copy(reference, reference + n, refHist_.begin() + n);
    std::copy(microphone, microphone + n, micHist_.begin() + long(kept - n));
    std::copy(frame, frame + n, outHist_.begin() + long(kept - n));
    double eRef = 0, eOut = 0, eMic = 0;
    for (uint32_t i = 0; i < n; ++i) {
        eRef += double(reference[i]) * reference[i];
        eOut += double(outHist_[n + i]) * outHist_[n + i];
        eMic += double(micHist_[n + i]) * micHist_[n + i];
    }
    eRef /= n;
    eOut /= n;
    eMic /= n;

    // Reference and microphone share one transform (one as the real part, one as the
    // imaginary); the canceller's output has its own, to be changed and turned back.
    for (uint32_t i = 0; i < window_; ++i) {
        a_[i] = {shape_[i] * refHist_[i], shape_[i] * micHist_[i]};
        b_[i] = {shape_[i] * outHist_[i], 0.0f};
    }
    std::fill(a_.begin() + window_, a_.end(), std::complex<float>{});
    std::fill(b_.begin() + window_, b_.end(), std::complex<float>{});
    fft_.forward(a_.data());
    fft_.forward(b_.data());

    recentFrame_[recentAt_] = eRef;
    frameEnvelope_ = std::max(*std::max_element(recentFrame_.begin(), recentFrame_.begin() + spreadFrames_),
                              frameEnvelope_ * release_);
    const bool sheIsSilent = frameEnvelope_ < kReferenceSilent;

    uint32_t mine = 0;
    double his = 0, total = 0;
    for (uint32_t k = 0; k < bandCount_; ++k) {
        Band& band = bands_[k];
        double r = 0, m = 0, o = 0;
        for (uint32_t j = band.from; j < band.to; ++j) {
            const std::complex<float> z = a_[j], zc = std::conj(a_[(size - j) % size]);
            const float sr = z.real() + zc.real(), si = z.imag() + zc.imag();
            const float dr = z.real() - zc.real(), di = z.imag() - zc.imag();
            r += 0.25 * (double(sr) * sr + double(si) * si);
            m += 0.25 * (double(dr) * dr + double(di) * di);
            o += double(b_[j].real()) * b_[j].real() + double(b_[j].imag()) * b_[j].imag();
        }
        const double bins = double(band.to - band.from);
        r /= bins;
        m /= bins;
        o /= bins;
        band.mic = m;
        recent_[recentAt_][k] = r;
        double loudest = 0;
        for (uint32_t f = 0; f < spreadFrames_; ++f) loudest = std::max(loudest, recent_[f][k]);
        band.envelope = std::max(loudest, band.envelope * release_);
        // The floors are learnt while she is silent; while she speaks they only fall, as
        // her echo would lift them (a floor first taken from her echo made noise bursts
        // that the recognizer heard as words).
        // Smoothed first: a band of a few bins swings widely from frame to frame.
        if (eMic > kDigitalSilence) {
            band.micSmooth = band.micSmooth < 0 ? m : band.micSmooth + kFloorSmooth * (m - band.micSmooth);
            follow(band.micFloor, band.micSmooth, sheIsSilent, rise);
        }
        if (eOut > kDigitalSilence) {
            band.outSmooth = band.outSmooth < 0 ? o : band.outSmooth + kFloorSmooth * (o - band.outSmooth);
            follow(band.outFloor, band.outSmooth, sheIsSilent, rise);
        }
        if (sheIsSilent) {
            band.mine = false;
            continue;
        }
        const double expected = std::max(std::exp(band.logCoupling) * band.envelope, std::max(band.micFloor, 0.0));
        band.mine = m > 0 && m >= threshold_ * expected;
        if (band.speech) {
            total += m * double(band.to - band.from);
            if (band.mine) {
                ++mine;
                his += m * double(band.to - band.from);
            }
        }
    }
    recentAt_ = (recentAt_ + 1) % spreadFrames_;
    lastBands_ = mine;

    if (sheIsSilent) {
        lastPassed_ = true;
        holdLeft_ = aboveRun_ = 0;
    } else {
        const bool above = mine >= std::max<uint32_t>(settings_.bandsToOpen, 1) && his >= settings_.shareToOpen * total;
        // One frame alone does not open it: her echo's onset a little early against its
        // reference, a click. Speech stays above for longer.
        aboveRun_ = above ? aboveRun_ + 1 : 0;
        const bool opens = aboveRun_ >= kOpenFrames;
        const bool learn = !opens && !above && holdLeft_ == 0 && eMic > kDigitalSilence;
        if (opens) holdLeft_ = holdFrames_;
        for (uint32_t k = 0; k < bandCount_; ++k) {
            Band& band = bands_[k];
            const double m = band.mic;
            if (opens && band.mine) {
                band.logCoupling = std::min(kMostCoupling, band.logCoupling + kCreepPerSecond * frameSeconds);
            } else if (learn && m > 0 && band.envelope > 0) {
                // Only while the gate is shut is she taken to speak alone: a held frame is
                // the user's word going on. No one frame takes the coupling down far.
                const double ratio = std::log(m / band.envelope);
                const double step = (ratio > band.logCoupling ? kLearnUp : kLearnDown) * (ratio - band.logCoupling);
                band.logCoupling = std::min(kMostCoupling, band.logCoupling + std::max(step, -kMostFall));
            }
        }
        lastPassed_ = opens || holdLeft_ > 0;
        if (holdLeft_ > 0 && !opens) --holdLeft_;
    }

    if (lastPassed_) {
        // Unchanged: the windows' squares add up to one, no transform back needed.
        for (uint32_t i = 0; i < n; ++i) {
            frame[i] = overlap_[i] + shape_[i] * shape_[i] * outHist_[i];
            overlap_[i] = shape_[n + i] * shape_[n + i] * outHist_[n + i];
        }
        return;
    }
    // Shut: noise at the output's floor, band by band (uniform parts: E|z|^2 = 2a^2/3 =
    // floor), made up for the window: the floor was measured through it, the noise is not.
    // A floor not known yet (a microphone that has heard only her, or a null source that
    // gives exact zeros between sounds) is taken to be very low but not nothing, else the
    // listener would take the microphone for dead. A microphone that delivers only zeros
    // stays silent.
    const double unwindowed = double(size) / (double(window_) / 2);
    const double least = eMic > kDigitalSilence ? kLeastFloor * double(window_) / 2 : 0.0;
    for (uint32_t k = 0; k < bandCount_; ++k) {
        const Band& band = bands_[k];
        const double floor = eMic > kDigitalSilence ? std::max(band.outFloor, least) : 0.0;
        const float amp = float(std::sqrt(1.5 * unwindowed * floor));
        for (uint32_t j = band.from; j < band.to; ++j) {
            noise_ = noise_ * 1664525u + 1013904223u;
            const float re = float(noise_ >> 8) / 8388608.0f - 1.0f;
            noise_ = noise_ * 1664525u + 1013904223u;
            const float im = float(noise_ >> 8) / 8388608.0f - 1.0f;
            b_[j] = (j == 0 || j == half) ? std::complex<float>(amp * re, 0.0f) : std::complex<float>(amp * re, amp * im);
        }
    }
    for (uint32_t j = 1; j < half; ++j) b_[size - j] = std::conj(b_[j]);
    fft_.inverse(b_.data());
    for (uint32_t i = 0; i < n; ++i) {
        frame[i] = overlap_[i] + shape_[i] * b_[i].real();
        overlap_[i] = shape_[n + i] * b_[n + i].real();
    }
}

}  // namespace wenmar::platform
