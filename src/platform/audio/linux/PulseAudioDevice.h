#pragma once
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/linux/EchoCancellers.h"

#include <memory>
#include <optional>
#include <string>

namespace wenmar::platform::linux_ {

struct PulseOptions {
    std::string appName = "Wenmar";
    // Server to connect to; empty: the default (PULSE_SERVER, then the user's server).
    std::string server;
    // Sink and source; empty: the server's defaults.
    std::string sink, source;
    double outputRate = 48000;
    uint32_t outputChannels = 2;
    CancellerKind canceller = CancellerKind::Speex;
    // After the canceller: keeps what it leaves of her voice from the recognizer.
    std::optional<EchoGateSettings> gate = EchoGateSettings{};
};

// A PulseAudio client with one playback stream (the engine's mixer) and one record stream
// (its input node), driven by a threaded main loop of its own: the engine's audio thread.
class PulseAudioDevice final : public AudioDevice {
public:
    explicit PulseAudioDevice(PulseOptions options = {});
    ~PulseAudioDevice() override;
    PulseAudioDevice(const PulseAudioDevice&) = delete;
    PulseAudioDevice& operator=(const PulseAudioDevice&) = delete;

    AudioFormat outputFormat() override;
    AudioFormat inputFormat() override;
    std::optional<AudioError> startOutput(AudioDeviceClient& client) override;
    std::optional<AudioError> startInput(AudioDeviceClient& client) override;
    void dropQueuedSilence(const std::function<bool()>& onlySilence) override;
    void stop() override;
    std::unique_ptr<EchoCanceller> makeEchoCanceller(AudioError& error) override;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// Engines on the PulseAudio server of the session.
class PulseAudioEngineFactory final : public AudioEngineFactory {
public:
    explicit PulseAudioEngineFactory(PulseOptions options = {}) : options_(std::move(options)) {}
    std::unique_ptr<AudioEngine> makeEngine() override;

private:
    PulseOptions options_;
};

}  // namespace wenmar::platform::linux_
