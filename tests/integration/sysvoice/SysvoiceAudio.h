/*
 * Runs system-voice tests against a PulseAudio server that the first pulse() call starts and later
 * calls share. The fixture skips its tests when that server is not up, and otherwise lets them run
 * the GLib main context by hand until a condition holds. A Monitor records from a source such as a
 * sink's monitor and keeps its findings in atomics, so a test can read them while audio still
 * arrives. The server stays up until PulseEnvironment, once registered, deletes it after the last
 * test.
 */
#pragma once
// What the system-voice tests share: one private PulseAudio server for the program (with
// its null sinks), the GLib main loop, and a monitor that listens to a sink.
#include "integration/speech/PrivatePulse.h"

#include "base/GLibLoop.h"
#include "platform/audio/linux/PulseAudioDevice.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace wenmar::sysvoicetest {

using speechtest::PrivatePulse;

// The static of an inline function is one object for the whole program, so test files that include
// this header share one server.
inline PrivatePulse*& serverSlot() {
    static PrivatePulse* server = nullptr;
    return server;
}
inline PrivatePulse& pulse() {
    if (!serverSlot()) serverSlot() = new PrivatePulse();
    return *serverSlot();
}

class PulseEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        // If no test asked for the server, the slot is null and the delete does nothing.
        delete serverSlot();
        serverSlot() = nullptr;
    }
};

// The loudest sample heard on a source (a sink's monitor) since it was made.
class Monitor final : public platform::AudioDeviceClient {
public:
    explicit Monitor(const std::string& source) {
        platform::linux_::PulseOptions o;
        o.source = source;
        device_ = std::make_unique<platform::linux_::PulseAudioDevice>(o);
        const auto f = device_->inputFormat();
        // Channels and rate are set before the input starts, because deliverInput() uses them. The
        // fallbacks keep both from being zero, since it divides by them.
        channels_ = std::max(1u, f.channels);
        rate_ = f.sampleRate > 0 ? f.sampleRate : 48000;
        ok_ = f.isValid() && !device_->startInput(*this);
    }
    // Stops the device while the members that its callback writes to still exist.
    ~Monitor() override { device_->stop(); }
    bool ok() const { return ok_; }
    float peak() const { return peak_.load(); }
    // Host time of the first sample louder than `level`; 0 while none.
    double firstLoud() const { return firstLoud_.load(); }
    void reset() {
        peak_ = 0;
        firstLoud_ = 0;
    }
    float level = 0.02f;

    void renderOutput(float*, uint32_t, const platform::OutputTiming&) override {}
    void deliverInput(const float* s, uint32_t frames, double captureTime) override {
        const uint32_t n = frames * std::max(1u, channels_);
        float p = peak_.load();
        for (uint32_t i = 0; i < n; ++i) {
            const float a = std::fabs(s[i]);
            // Samples are interleaved, so i divided by the channels is the frame. With 2 channels
            // at 48000 Hz, sample 960 is frame 480, 0.01 s after captureTime.
            if (a > level && firstLoud_.load() == 0) firstLoud_ = captureTime + double(i / std::max(1u, channels_)) / rate_;
            p = std::max(p, a);
        }
        peak_ = p;
    }
    void deviceFailed(const platform::AudioError&) override {}

private:
    std::unique_ptr<platform::linux_::PulseAudioDevice> device_;
    bool ok_ = false;
    uint32_t channels_ = 1;
    double rate_ = 48000;
    std::atomic<float> peak_{0};
    std::atomic<double> firstLoud_{0};
};

class SysvoiceAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pulse().ok()) GTEST_SKIP() << "no PulseAudio: " << pulse().why;
    }
    void pumpFor(double seconds) {
        pumpUntil([] { return false; }, seconds);
    }
    // Runs what is ready without blocking, tests the condition, then sleeps 2 ms. The condition is
    // not tested once the time is up, so zero seconds gives false whatever it says.
    bool pumpUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    base::GLibLoop loop;
};

}  // namespace wenmar::sysvoicetest
