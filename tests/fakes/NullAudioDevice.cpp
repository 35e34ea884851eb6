/*
 * Simulates a sound device whose time moves on as frames are pulled, unless a clock is set.
 * Starting output or input stores the client; pulls then have it render, and pushes hand it
 * samples stamped from the same time. Both directions share one client pointer, so the later start
 * decides who is called.
 */
#include "fakes/NullAudioDevice.h"

#include <cmath>

namespace wenmar::fakes {

NullAudioDevice::NullAudioDevice() = default;

double NullAudioDevice::now() const {
    if (clock) return clock();
    // With the default settings, 480 pulled frames give 100 + 0 + 480/48000 = 100.01. Frames
    // pulled while the output is closed count too, and reopening it does not turn the time back.
    return clockBase + stalled_ + double(framesPulled) / output.sampleRate;
}

std::vector<float> NullAudioDevice::pull(uint32_t frames) {
    std::vector<float> out(size_t(frames) * output.channels, 0.0f);
    if (outputOpen && client_) {
        platform::OutputTiming timing;
        timing.presentationTime = now() + outputLatency;
        // Frames pulled but not yet heard: 0.01 s at 48000 Hz is 480, so after 960 stream frames
        // 480 have played. Early pulls are held at 0.
        const int64_t queued = std::llround(outputLatency * output.sampleRate);
        timing.playedFrames = std::max<int64_t>(0, streamFrames_ - queued);
        client_->renderOutput(out.data(), frames, timing);
        streamFrames_ += frames;
    }
    framesPulled += frames;
    return out;
}

std::vector<float> NullAudioDevice::pullFor(uint32_t frames, uint32_t block) {
    std::vector<float> all;
    all.reserve(size_t(frames) * output.channels);
    // The block must be above 0, or the loop never ends. 1000 frames in blocks of 480 are pulled
    // as 480, 480 and 40.
    while (frames > 0) {
        uint32_t n = std::min(frames, block);
        auto part = pull(n);
        all.insert(all.end(), part.begin(), part.end());
        frames -= n;
    }
    return all;
}

void NullAudioDevice::push(const std::vector<float>& interleaved) {
    if (!inputOpen || !client_ || input.channels == 0) return;
    client_->deliverInput(interleaved.data(), uint32_t(interleaved.size() / input.channels), now() - inputLatency);
}

void NullAudioDevice::reportLostInput() {
    if (inputOpen && client_) client_->inputSkipped();
}

void NullAudioDevice::fail(const platform::AudioError& error) {
    if (client_) client_->deviceFailed(error);
}

std::optional<platform::AudioError> NullAudioDevice::startOutput(platform::AudioDeviceClient& client) {
    if (outputError) return outputError;
    client_ = &client;
    outputOpen = true;
    streamFrames_ = 0;
    ++outputStarts;
    return std::nullopt;
}

std::optional<platform::AudioError> NullAudioDevice::startInput(platform::AudioDeviceClient& client) {
    if (inputError) return inputError;
    if (!input.isValid()) return platform::AudioError{"wenmar.audio", 2, "no microphone"};
    client_ = &client;
    inputOpen = true;
    ++inputStarts;
    return std::nullopt;
}

void NullAudioDevice::stop() {
    // The client stays set, so fail() still reaches it after a stop.
    outputOpen = inputOpen = false;
    ++stops;
}

std::unique_ptr<platform::EchoCanceller> NullAudioDevice::makeEchoCanceller(platform::AudioError& error) {
    if (cancellerFailures > 0) {
        --cancellerFailures;
        error = cancellerError;
        return nullptr;
    }
    ++cancellersMade;
    if (makeCanceller) return makeCanceller();
    return std::make_unique<SubtractingCanceller>(input.isValid() ? input.sampleRate : 16000, 160);
}

std::unique_ptr<platform::AudioEngine> FakeAudioEngineFactory::makeEngine() {
    auto device = std::make_unique<NullAudioDevice>();
    if (configure) configure(*device);
    // Taken before the move empties the pointer; valid only while the engine keeps the device.
    devices.push_back(device.get());
    return std::make_unique<platform::AudioEngine>(std::move(device));
}

}  // namespace wenmar::fakes
