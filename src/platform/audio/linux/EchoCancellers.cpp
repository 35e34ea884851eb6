/*
 * Puts the echo cancellers of speexdsp and webrtc-audio-processing behind one interface, and
 * selects them by kind or name. makeEchoCanceller configures the wrapper for a kind, attaches the
 * optional gate settings and hands it out only when its ok() holds. After that, process() turns
 * one 160-sample block of microphone and reference into one block of output, and the library state
 * adapts from block to block, so blocks must come in stream order. The gate settings are only
 * carried along here; process() does not apply them.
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
constexpr double kLead = 0.02;        // reference runs this much ahead of the echo

int16_t toInt16(float v) { return int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

// The defaults describe the plain Speex kind; makeEchoCanceller changes them for the residual
// kinds.
struct SpeexSettings {
    int filterMs = 200;
    bool residual = false;
};

class SpeexCanceller final : public EchoCanceller {
public:
    explicit SpeexCanceller(const SpeexSettings& s) : s_(s), mic_(kFrame), ref_(kFrame), out_(kFrame) {
        // The filter length is given in samples: 16 per millisecond, so 200 ms is 3200 and 128 ms
        // is 2048.
        echo_ = speex_echo_state_init(kFrame, kRate / 1000 * s_.filterMs);
        int rate = kRate;
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        if (s_.residual) {
            pre_ = speex_preprocess_state_init(kFrame, kRate);
            // The preprocessor applies its gains only with denoising on; at 0 dB the noise
            // is left alone and only the residual echo is suppressed (speexdsp's default
            // levels: 40 dB with her voice alone, 15 dB while the user speaks too).
            int on = 1, off = 0, noise = 0, alone = -40, active = -15;
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &alone);
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
            // Links the preprocessor to the canceller, whose state it uses to estimate the echo
            // that remains. echo_ therefore has to stay alive for as long as pre_ is run.
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
        }
    }
    ~SpeexCanceller() override {
        if (pre_) speex_preprocess_state_destroy(pre_);
        if (echo_) speex_echo_state_destroy(echo_);
    }
    // The two library states are owned through raw pointers, so a copy would destroy them a second
    // time.
    SpeexCanceller(const SpeexCanceller&) = delete;
    SpeexCanceller& operator=(const SpeexCanceller&) = delete;
    bool ok() const { return echo_ && (!s_.residual || pre_); }

    double sampleRate() const override { return kRate; }
    uint32_t frameSize() const override { return kFrame; }
    double referenceLead() const override { return kLead; }
    // Speex works on 16-bit samples, so the block goes through the member buffers, which are sized
    // once and spare the audio path an allocation. Both pointers must hold kFrame samples.
    void process(const float* mic, const float* reference, float* out) override {
        for (int i = 0; i < kFrame; ++i) {
            mic_[i] = toInt16(mic[i]);
            ref_[i] = toInt16(reference[i]);
        }
        speex_echo_cancellation(echo_, mic_.data(), ref_.data(), out_.data());
        // Runs in place on the cancelled block, and only after cancellation, because it suppresses
        // what the filter has just left behind.
        if (pre_) speex_preprocess_run(pre_, out_.data());
        for (int i = 0; i < kFrame; ++i) out[i] = float(out_[i]) / 32767.0f;
    }
    void reset() override { speex_echo_state_reset(echo_); }
    std::optional<EchoGateSettings> gate() const override { return gate_; }
    // Set by makeEchoCanceller after construction; empty means no gate was asked for.
    std::optional<EchoGateSettings> gate_;

private:
    SpeexSettings s_;
    SpeexEchoState* echo_ = nullptr;
    SpeexPreprocessState* pre_ = nullptr;
    std::vector<spx_int16_t> mic_, ref_, out_;
};

// Wraps the WebRTC audio processing module with all but its echo canceller switched off. It takes
// float samples directly, so no 16-bit conversion is needed.
class WebRtcCanceller final : public EchoCanceller {
public:
    explicit WebRtcCanceller(webrtc::EchoCancellation::SuppressionLevel level) : level_(level), scratch_(kFrame) {
        setUp();
    }
    bool ok() const { return ok_; }

    double sampleRate() const override { return kRate; }
    uint32_t frameSize() const override { return kFrame; }
    double referenceLead() const override { return kLead; }
    void process(const float* mic, const float* reference, float* out) override {
        const webrtc::StreamConfig mono(kRate, 1);
        const float* rev[1] = {reference};
        float* revOut[1] = {scratch_.data()};
        // The reference goes in before the microphone block, so the canceller already has it when
        // it looks for the echo. The module also writes a processed reference, which lands in
        // scratch_ and is not used.
        apm_->ProcessReverseStream(rev, mono, mono, revOut);
        // The module expects a delay before each ProcessStream call while echo cancellation is on.
        // 0.02 s gives 20 ms, the same lead referenceLead() reports, so the two have to change
        // together.
        apm_->set_stream_delay_ms(int(std::lround(kLead * 1000)));
        const float* src[1] = {mic};
        float* dst[1] = {out};
        // On an error the microphone passes through uncancelled, so out still gets a full block.
        if (apm_->ProcessStream(src, mono, mono, dst) != webrtc::AudioProcessing::kNoError)
            std::copy(mic, mic + kFrame, out);
    }
    // Builds a new module rather than clearing the old one, so everything it had adapted to is
    // lost and memory is allocated.
    void reset() override { setUp(); }
    std::optional<EchoGateSettings> gate() const override { return gate_; }
    std::optional<EchoGateSettings> gate_;

private:
    void setUp() {
        webrtc::Config config;
        // The config takes ownership of these option objects. They go in before Create, which
        // reads them while building the module.
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        // Cleared first, so that each early return below leaves ok() false; only a successful
        // Enable at the end sets it.
        ok_ = false;
        if (!apm_) return;
        webrtc::ProcessingConfig pc;
        // Covers input and output of both the microphone and the reference path, matching the mono
        // 16 kHz format process() passes.
        for (auto& st : pc.streams) st = webrtc::StreamConfig(kRate, 1);
        if (apm_->Initialize(pc) != webrtc::AudioProcessing::kNoError) return;
        // Nothing but the echo canceller touches the microphone.
        apm_->high_pass_filter()->Enable(false);
        apm_->noise_suppression()->Enable(false);
        apm_->gain_control()->Enable(false);
        apm_->voice_detection()->Enable(false);
        apm_->level_estimator()->Enable(false);
        auto* aec = apm_->echo_cancellation();
        // With drift compensation on, the module would also want a clock drift figure for each
        // block.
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
    case CancellerKind::SpeexResidualShort: return "speex-residual-short";
    case CancellerKind::WebRtc: return "webrtc";
    case CancellerKind::WebRtcHigh: return "webrtc-high";
    case CancellerKind::WebRtcLow: return "webrtc-low";
    }
    return "";
}

// The match is exact and case-sensitive, and only kinds listed in kAllCancellers can be found. On
// false, kind keeps its old value.
bool cancellerFromName(const std::string& name, CancellerKind& kind) {
    for (auto k : kAllCancellers)
        if (name == cancellerName(k)) {
            kind = k;
            return true;
        }
    return false;
}

std::unique_ptr<EchoCanceller> makeEchoCanceller(CancellerKind kind, AudioError& error, std::optional<EchoGateSettings> gate) {
    if (kind == CancellerKind::Speex || kind == CancellerKind::SpeexResidual || kind == CancellerKind::SpeexResidualShort) {
        SpeexSettings s;
        s.residual = kind != CancellerKind::Speex;
        if (kind == CancellerKind::SpeexResidualShort) s.filterMs = 128;
        auto c = std::make_unique<SpeexCanceller>(s);
        c->gate_ = gate;
        if (c->ok()) return c;
    } else {
        // WebRtc itself takes the last branch, moderate suppression.
        const auto level = kind == CancellerKind::WebRtcHigh  ? webrtc::EchoCancellation::kHighSuppression
                           : kind == CancellerKind::WebRtcLow ? webrtc::EchoCancellation::kLowSuppression
                                                              : webrtc::EchoCancellation::kModerateSuppression;
        auto c = std::make_unique<WebRtcCanceller>(level);
        c->gate_ = gate;
        if (c->ok()) return c;
    }
    // Reached only when the chosen wrapper was not ok(); it has been destroyed by now. On success
    // error is left untouched, so callers should test the returned pointer.
    error = AudioError{"wenmar.audio", 3, std::string("echo canceller ") + cancellerName(kind) + " could not be set up"};
    return nullptr;
}

}  // namespace wenmar::platform::linux_
