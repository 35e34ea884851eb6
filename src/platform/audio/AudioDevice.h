#pragma once
#include "platform/audio/AudioFormat.h"
#include "platform/audio/EchoGate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wenmar::platform {

// Where the output stream stands when it asks for samples.
struct OutputTiming {
    // Host time (monotonic seconds) at which the first frame asked for will be heard.
    double presentationTime = 0;
    // Frames of this stream already heard, counted from its start (frames written to the
    // stream minus those still queued in it).
    int64_t playedFrames = 0;
    // False while the server has given no timing yet and presentationTime is a guess; a
    // device then tells the measured timing once it comes, in a call with no frames.
    bool measured = true;
};

// What a device calls on the engine, on the device's audio thread (one thread for both
// streams, or the caller of a virtual device).
class AudioDeviceClient {
public:
    virtual ~AudioDeviceClient() = default;
    // Fill `frames` frames of interleaved float samples in the device's output format.
    virtual void renderOutput(float* interleaved, uint32_t frames, const OutputTiming& timing) = 0;
    // Samples captured in the device's input format (interleaved float); `captureTime` is
    // the host time of the first frame.
    virtual void deliverInput(const float* interleaved, uint32_t frames, double captureTime) = 0;
    // Captured samples were lost before delivery (a hole in the stream).
    virtual void inputSkipped() {}
    // The device stopped by itself (its server went away): the engine counts as stopped.
    virtual void deviceFailed(const AudioError& error) = 0;
};

// Removes the echo of the engine's own output from the microphone signal. Works in mono
// at its own rate, one frame block per call.
class EchoCanceller {
public:
    virtual ~EchoCanceller() = default;
    virtual double sampleRate() const = 0;
    virtual uint32_t frameSize() const = 0;
    // `mic`, `reference` and `out` hold frameSize() samples each; the reference is the
    // output heard referenceLead() after the microphone samples were captured.
    virtual void process(const float* mic, const float* reference, float* out) = 0;
    virtual void reset() = 0;
    // How far the reference runs ahead of the expected echo (seconds), so that a latency
    // estimate that is a little off still leaves the echo after its reference, inside the
    // canceller's filter.
    virtual double referenceLead() const { return 0; }
    // The speech-presence gate that goes after this canceller, if any.
    virtual std::optional<EchoGateSettings> gate() const { return std::nullopt; }
};

// The sound device behind an engine: one output stream that the engine's mixer feeds and
// one input stream for its input node. The real one is a PulseAudio client; tests use a
// virtual one (tests/fakes/NullAudioDevice).
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // The main mixer's format (interleaved float), known before any stream is open.
    virtual AudioFormat outputFormat() = 0;
    // The microphone's format (interleaved float); 0 channels and rate 0 without one.
    virtual AudioFormat inputFormat() = 0;
    // Opening the streams; an error leaves that stream closed. Called on the main thread.
    virtual std::optional<AudioError> startOutput(AudioDeviceClient& client) = 0;
    virtual std::optional<AudioError> startInput(AudioDeviceClient& client) = 0;
    // Closes both streams; no callback of either runs once this returns.
    virtual void stop() = 0;
    // Drops what the output stream holds but has not played yet, so that what is rendered
    // next is heard at once, when `onlySilence` (asked under the device's own lock, where
    // no rendering runs) says that all of it is silence. Main thread. Without a buffer of
    // its own a device has nothing to drop.
    virtual void dropQueuedSilence(const std::function<bool()>& onlySilence) { (void)onlySilence; }
    // The voice processing that this device offers: an echo canceller, or the error that
    // says why there is none.
    virtual std::unique_ptr<EchoCanceller> makeEchoCanceller(AudioError& error) = 0;
};

}  // namespace wenmar::platform
