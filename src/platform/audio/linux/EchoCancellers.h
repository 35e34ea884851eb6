#pragma once
#include "platform/audio/AudioDevice.h"

#include <memory>
#include <optional>
#include <string>

namespace wenmar::platform::linux_ {

// The echo cancellers this platform offers. Both work at 16 kHz in 10 ms blocks.
enum class CancellerKind {
    Speex,               // speexdsp's adaptive filter alone (200 ms)
    SpeexResidual,       // the same plus speexdsp's residual echo suppression
    SpeexResidualShort,  // the same with a 128 ms filter: adapts sooner, a shorter tail
    WebRtc,              // webrtc-audio-processing's AEC, moderate suppression
    WebRtcHigh,          // the same with high suppression
    WebRtcLow,           // the same with low suppression
};

constexpr CancellerKind kAllCancellers[] = {CancellerKind::Speex,  CancellerKind::SpeexResidual,
                                            CancellerKind::SpeexResidualShort, CancellerKind::WebRtcLow,
                                            CancellerKind::WebRtc, CancellerKind::WebRtcHigh};

// "speex", "speex-residual", "speex-residual-short", "webrtc", "webrtc-high", "webrtc-low".
const char* cancellerName(CancellerKind kind);
bool cancellerFromName(const std::string& name, CancellerKind& kind);

// None when the library refuses to set up (the error says why). The gate, when given,
// goes after it on the engine.
std::unique_ptr<EchoCanceller> makeEchoCanceller(CancellerKind kind, AudioError& error,
                                                 std::optional<EchoGateSettings> gate = std::nullopt);

}  // namespace wenmar::platform::linux_
