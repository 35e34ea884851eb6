#pragma once
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioEngine.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wenmar::fakes {

// Removes the reference from the microphone exactly: with a mono device at its rate, the
// output pushed back as input cancels to zero when the engine lines both up right.
class SubtractingCanceller final : public platform::EchoCanceller {
public:
    explicit SubtractingCanceller(double rate = 16000, uint32_t frameSize = 160) : rate_(rate), size_(frameSize) {}
    double sampleRate() const override { return rate_; }
    uint32_t frameSize() const override { return size_; }
    void process(const float* mic, const float* reference, float* out) override {
        for (uint32_t i = 0; i < size_; ++i) out[i] = mic[i] - reference[i];
    }
    void reset() override { ++resets; }
    int resets = 0;

private:
    double rate_;
    uint32_t size_;
};

// A virtual sound device. Nothing runs by itself: the test pulls the output (which renders
// the graph) and pushes input, on its own thread, so timing is exact. The clock is the
// output position (frames pulled / rate) unless the test sets `clock`.
class NullAudioDevice final : public platform::AudioDevice {
public:
    NullAudioDevice();

    // Settings (change them before the engine starts).
    platform::AudioFormat output{48000, 2, platform::SampleType::Float32, true};
    platform::AudioFormat input{48000, 1, platform::SampleType::Float32, true};
    double outputLatency = 0;  // seconds from a pull to the moment it is heard
    double inputLatency = 0;   // seconds from capture to a push
    double clockBase = 100;    // host time of the first output frame
    std::function<double()> clock;  // the host time now; none: from the output position
    std::optional<platform::AudioError> outputError, inputError;  // every start fails with it
    int cancellerFailures = 0;  // the next this many canceller requests fail
    platform::AudioError cancellerError{"wenmar.audio", -10868, "voice processing is not available"};
    std::function<std::unique_ptr<platform::EchoCanceller>()> makeCanceller;  // none: SubtractingCanceller(input rate, 160)

    // State.
    bool outputOpen = false, inputOpen = false;
    int outputStarts = 0, inputStarts = 0, stops = 0, cancellersMade = 0;
    int64_t framesPulled = 0;

    // Renders `frames` frames of output (interleaved, the output format); zeros when closed.
    std::vector<float> pull(uint32_t frames);
    // Pulls in blocks of `block` frames until `frames` are pulled; returns them all.
    std::vector<float> pullFor(uint32_t frames, uint32_t block = 480);
    // The output runs dry for `seconds`: time passes with nothing pulled, so what is pulled
    // next is heard that much later (an underrun).
    void stall(double seconds) { stalled_ += seconds; }
    // Delivers interleaved input samples captured now (minus the input latency); nothing
    // when the input is closed.
    void push(const std::vector<float>& interleaved);
    // Tells the engine that captured samples were lost (a hole in the input stream).
    void reportLostInput();
    // The device went away.
    void fail(const platform::AudioError& error);
    double now() const;

    platform::AudioFormat outputFormat() override { return output; }
    platform::AudioFormat inputFormat() override { return input; }
    std::optional<platform::AudioError> startOutput(platform::AudioDeviceClient& client) override;
    std::optional<platform::AudioError> startInput(platform::AudioDeviceClient& client) override;
    void stop() override;
    std::unique_ptr<platform::EchoCanceller> makeEchoCanceller(platform::AudioError& error) override;

private:
    platform::AudioDeviceClient* client_ = nullptr;
    int64_t streamFrames_ = 0;  // frames pulled since the output opened
    double stalled_ = 0;        // seconds the output spent dry
};

// Makes engines on null devices and keeps a pointer to each device (owned by its engine).
class FakeAudioEngineFactory final : public platform::AudioEngineFactory {
public:
    std::unique_ptr<platform::AudioEngine> makeEngine() override;
    // Runs on each new device before its engine is made.
    std::function<void(NullAudioDevice&)> configure;
    std::vector<NullAudioDevice*> devices;
    NullAudioDevice* last() const { return devices.empty() ? nullptr : devices.back(); }
};

}  // namespace wenmar::fakes
