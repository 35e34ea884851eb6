/*
 * Owns the shared audio engine and switches its echo cancellation. `shared` reads the factory that
 * `use` stored once, when it builds the hub. A switch stops a running engine and nothing here
 * restarts it, so callers need `start` afterwards.
 */
#include "voice/AudioHub.h"

#include <atomic>

namespace wenmar::voice {

namespace {
std::atomic<platform::AudioEngineFactory*> factory{nullptr};
}

void AudioHub::use(platform::AudioEngineFactory* f) { factory = f; }

AudioHub& AudioHub::shared() {
    // Made once and kept to the end of the process: audio threads may still hold its engine.
    static AudioHub* instance = [] {
        auto* f = factory.load();
        auto engine = f ? f->makeEngine() : nullptr;
        return new AudioHub(engine ? std::move(engine) : platform::AudioEngine::makeUnavailable());
    }();
    return *instance;
}

AudioHub::AudioHub(std::unique_ptr<platform::AudioEngine> engine)
    : engine_(engine ? std::move(engine) : platform::AudioEngine::makeUnavailable()) {}

bool AudioHub::trySetEchoCancel(bool on) {
    if (engine_->isRunning()) engine_->stop();
    // On failure `echoCancel_` keeps its old value, so asking for the same state again makes a new
    // attempt.
    if (auto error = engine_->inputNode().setVoiceProcessingEnabled(on)) {
        lastError_ = error->text();
        return false;
    }
    echoCancel_ = on;
    lastError_.clear();
    return true;
}

bool AudioHub::ensureEchoCancel(bool on) {
    // An unchanged state returns before the engine is touched, so running audio goes on.
    if (echoCancel_ == on) return true;
    if (trySetEchoCancel(on)) return true;
    engine_->reset();
    return trySetEchoCancel(on);
}

bool AudioHub::start() {
    if (engine_->isRunning()) return true;
    (void)engine_->mainMixerNode();  // the mixer exists and feeds the output
    engine_->prepare();
    return !engine_->start().has_value();
}

}  // namespace wenmar::voice
