/*
 * Removes the echo of a reference signal from microphone audio, one block of 160 float samples at
 * a time, through either speexdsp or webrtc-audio-processing. Both wrappers give the same rate,
 * block size and reference lead, so a caller can swap one for the other. makeEchoCanceller builds
 * the wrapper for a kind and asks its ok() before handing it out, as a constructor cannot return a
 * failure. What the filter has learned lives in the library's state from one process call to the
 * next, until reset.
 */
#include "platform/audio/linux/EchoCancellers.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace wenmar::platform::linux_ {

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;           // 10 ms
// In samples: 16000 / 5 = 3200, which is twenty blocks of 160.
constexpr int kTail = kRate / 5;      // 200 ms of echo path
constexpr double kLead = 0.02;        // reference runs this much ahead of the echo

// Clamps before scaling, so a loud sample saturates instead of wrapping round: 1.0 and 1.7 both
// give 32767, -1.0 gives -32767.
int16_t toInt16(float v) { return int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

class SpeexCanceller final : public EchoCanceller {
public:
    explicit SpeexCanceller(bool residual) : residual_(residual), mic_(kFrame), ref_(kFrame), out_(kFrame) {
        echo_ = speex_echo_state_init(kFrame, kTail);
        int rate = kRate;
        // The init call takes no rate, so the state has to be told it separately.
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        if (residual_) {
            pre_ = speex_preprocess_state_init(kFrame, kRate);
            int off = 0;
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &off);
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
            // With denoising and gain control off, this link leaves the preprocessor the residual
            // echo to suppress. It keeps the pointer, so echo_ has to outlive pre_.
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
        }
    }
    ~SpeexCanceller() override {
        // The preprocessor goes first because it refers to the echo state.
        if (pre_) speex_preprocess_state_destroy(pre_);
        if (echo_) speex_echo_state_destroy(echo_);
    }
    SpeexCanceller(const SpeexCanceller&) = delete;
    SpeexCanceller& operator=(const SpeexCanceller&) = delete;
    bool ok() const { return echo_ && (!residual_ || pre_); }

    double sampleRate() const override { return kRate; }
    uint32_t frameSize() const override { return kFrame; }
    double referenceLead() const override { return kLead; }
    // Takes exactly kFrame samples from each input. Both are copied to 16 bit before out is
    // written.
    void process(const float* mic, const float* reference, float* out) override {
        for (int i = 0; i < kFrame; ++i) {
            mic_[i] = toInt16(mic[i]);
            ref_[i] = toInt16(reference[i]);
        }
        speex_echo_cancellation(echo_, mic_.data(), ref_.data(), out_.data());
        // Works in place on the block just cancelled, so it has to follow the cancellation of that
        // same block.
        if (pre_) speex_preprocess_run(pre_, out_.data());
        for (int i = 0; i < kFrame; ++i) out[i] = float(out_[i]) / 32768.0f;
    }
    void reset() override { speex_echo_state_reset(echo_); }

private:
    bool residual_;
    SpeexEchoState* echo_ = nullptr;
    SpeexPreprocessState* pre_ = nullptr;
    std::vector<spx_int16_t> mic_, ref_, out_;
};

class WebRtcCanceller final : public EchoCanceller {
public:
    explicit WebRtcCanceller(webrtc::EchoCancellation::SuppressionLevel level) : level_(level), scratch_(kFrame) {
        setUp();
    }
    bool ok() const { return ok_; }

    double sampleRate() const override { return kRate; }
    uint32_t frameSize() const override { return kFrame; }
    double referenceLead() const override { return kLead; }
    // The order matters: the reference block goes in first, then the delay, which the library
    // wants anew before each ProcessStream, then the microphone block.
    void process(const float* mic, const float* reference, float* out) override {
        const webrtc::StreamConfig mono(kRate, 1);
        const float* rev[1] = {reference};
        // The library also writes out a processed reference; it lands in scratch_ and is not read.
        float* revOut[1] = {scratch_.data()};
        apm_->ProcessReverseStream(rev, mono, mono, revOut);
        apm_->set_stream_delay_ms(int(kLead * 1000));
        const float* src[1] = {mic};
        float* dst[1] = {out};
        // On an error the microphone block passes through unchanged: the echo stays, but the voice
        // is not lost.
        if (apm_->ProcessStream(src, mono, mono, dst) != webrtc::AudioProcessing::kNoError)
            std::copy(mic, mic + kFrame, out);
    }
    void reset() override { setUp(); }

private:
    // Builds a fresh processor, so reset also drops all adaptation. ok_ turns true only at the
    // last step; an early return leaves it false.
    void setUp() {
        webrtc::Config config;
        // Config takes ownership of the options passed to Set.
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        ok_ = false;
        if (!apm_) return;
        webrtc::ProcessingConfig pc;
        // Input and output of both directions get the same mono format, so nothing is resampled or
        // remixed.
        for (auto& s : pc.streams) s = webrtc::StreamConfig(kRate, 1);
        if (apm_->Initialize(pc) != webrtc::AudioProcessing::kNoError) return;
        auto* aec = apm_->echo_cancellation();
        aec->enable_drift_compensation(false);
        aec->set_suppression_level(level_);
        ok_ = aec->Enable(true) == webrtc::AudioProcessing::kNoError;
    }

    webrtc::EchoCancellation::SuppressionLevel level_;
    bool ok_ = false;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    std::vector<float> scratch_;
};

}  // namespace

const char* cancellerName(CancellerKind kind) {
    switch (kind) {
    case CancellerKind::Speex: return "speex";
    case CancellerKind::SpeexResidual: return "speex-residual";
    case CancellerKind::WebRtc: return "webrtc";
    case CancellerKind::WebRtcHigh: return "webrtc-high";
    case CancellerKind::WebRtcLow: return "webrtc-low";
    }
    return "";
}

// Compares with cancellerName, so the spelling lives in one place; a new kind needs a case there
// and an entry in kAllCancellers. An unknown name leaves kind untouched.
bool cancellerFromName(const std::string& name, CancellerKind& kind) {
    for (auto k : kAllCancellers)
        if (name == cancellerName(k)) {
            kind = k;
            return true;
        }
    return false;
}

// Writes error only on failure. A canceller that is not ok is destroyed at the end of its branch,
// before the error is made.
std::unique_ptr<EchoCanceller> makeEchoCanceller(CancellerKind kind, AudioError& error) {
    if (kind == CancellerKind::Speex || kind == CancellerKind::SpeexResidual) {
        auto c = std::make_unique<SpeexCanceller>(kind == CancellerKind::SpeexResidual);
        if (c->ok()) return c;
    } else {
        const auto level = kind == CancellerKind::WebRtcHigh  ? webrtc::EchoCancellation::kHighSuppression
                           : kind == CancellerKind::WebRtcLow ? webrtc::EchoCancellation::kLowSuppression
                                                              : webrtc::EchoCancellation::kModerateSuppression;
        auto c = std::make_unique<WebRtcCanceller>(level);
        if (c->ok()) return c;
    }
    error = AudioError{"wenmar.audio", 3, std::string("echo canceller ") + cancellerName(kind) + " could not be set up"};
    return nullptr;
}

}  // namespace wenmar::platform::linux_
