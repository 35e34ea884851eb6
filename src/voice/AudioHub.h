#pragma once
#include "platform/audio/AudioEngine.h"

#include <atomic>
#include <memory>
#include <string>

namespace wenmar::voice {

// The one engine that listening and speaking share for barge-in: echo cancellation on its
// input can only remove her voice when it plays through the same engine. It does nothing
// by itself: it never starts the engine unless asked, and only the listener switches echo
// cancellation, on its capture queue; the voice bridge starts it from the main thread (the
// engine lets the two take turns) and reads `echoCancel()` there.
class AudioHub {
public:
    // The factory that makes the shared engine; call once at start-up, before the first
    // `shared()`. Without one the shared engine cannot start.
    static void use(platform::AudioEngineFactory* factory);
    // The instance, made on first access (thread-safe, once per process).
    static AudioHub& shared();

    explicit AudioHub(std::unique_ptr<platform::AudioEngine> engine);
    AudioHub(const AudioHub&) = delete;
    AudioHub& operator=(const AudioHub&) = delete;

    platform::AudioEngine& engine() { return *engine_; }
    // Voice processing is on, as last switched successfully here.
    bool echoCancel() const { return echoCancel_.load(); }
    // "<domain> <code> <description>" of the last failed switch; empty after a success.
    // Read it on the thread that switches.
    const std::string& lastError() const { return lastError_; }

    // The switch callers use: nothing when already so; else one attempt, and after a failure
    // a reset of the engine and one more.
    bool ensureEchoCancel(bool on);
    // Starts the engine unless it runs; false when starting fails.
    bool start();

private:
    bool trySetEchoCancel(bool on);

    std::unique_ptr<platform::AudioEngine> engine_;
    std::atomic<bool> echoCancel_{false};
    std::string lastError_;
};

}  // namespace wenmar::voice
