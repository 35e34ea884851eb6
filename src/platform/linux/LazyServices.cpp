/*
 * Puts light objects in front of the audio, speech, media and vision modules, so that a module is
 * loaded at the first call that needs it and not when the services are set up. That first call
 * loads the module, keeps the object it makes and forwards to it, as later calls do. A load that
 * fails is remembered as a null object and not tried again by the same holder. Callers then get a
 * fallback: an error, an empty or fixed value, or a callback posted to the loop. Calls that only
 * stop something or store a delegate load nothing.
 */
#include "platform/linux/LazyServices.h"

#include "base/Loop.h"
#include "platform/linux/ModuleLoader.h"
#include "platform/linux/Modules.h"

#include <atomic>

namespace wenmar::platform::linux_ {

// Keeps nothing: each call asks the loader again and makes a new device, owned by the caller. Null
// when the module cannot be loaded.
std::unique_ptr<AudioDevice> makeModuleAudioDevice() {
    if (auto* m = ModuleLoader::load<AudioModule>("audio")) return m->makeDevice();
    return nullptr;
}

namespace {

// The bridges make their engines when they are made: the module's device is made when an
// engine first needs more than its output format.
class LazyAudioDevice final : public AudioDevice {
public:
    AudioFormat outputFormat() override {
        // What every device of the audio module plays (its mixer's format).
        if (!tried_) return AudioFormat{48000, 2, SampleType::Float32, true};
        // The load has been tried but may have given no device, so the fixed format is still
        // needed here.
        return real_ ? real_->outputFormat() : AudioFormat{48000, 2, SampleType::Float32, true};
    }
    AudioFormat inputFormat() override {
        // Unlike the output format, this one has no answer known beforehand, so asking for it
        // loads the module.
        auto* d = real();
        return d ? d->inputFormat() : AudioFormat{};
    }
    std::optional<AudioError> startOutput(AudioDeviceClient& client) override {
        if (auto* d = real()) return d->startOutput(client);
        return AudioError{kDomain, 1, "the audio module cannot be loaded"};
    }
    std::optional<AudioError> startInput(AudioDeviceClient& client) override {
        if (auto* d = real()) return d->startInput(client);
        return AudioError{kDomain, 2, "the audio module cannot be loaded"};
    }
    void stop() override {
        // Without a device nothing was started, so there is nothing to stop and no reason to load
        // one.
        if (real_) real_->stop();
    }
    void dropQueuedSilence(const std::function<bool()>& onlySilence) override {
        if (real_) real_->dropQueuedSilence(onlySilence);
    }
    std::unique_ptr<EchoCanceller> makeEchoCanceller(AudioError& error) override {
        if (auto* d = real()) return d->makeEchoCanceller(error);
        error = AudioError{kDomain, 3, "the audio module cannot be loaded"};
        return nullptr;
    }

private:
    static constexpr const char* kDomain = "wenmar.audio";
    AudioDevice* real() {
        // Threads that arrive together wait here until the first has finished, so one device is
        // made and all see the same result.
        std::call_once(once_, [this] {
            real_ = makeModuleAudioDevice();
            // Set after real_ is stored: outputFormat reads tried_ without going through the once
            // flag, and seeing true must mean that real_ can be read.
            tried_ = true;
        });
        return real_.get();
    }
    std::once_flag once_;
    std::atomic<bool> tried_{false};
    std::unique_ptr<AudioDevice> real_;
};

// A recognizer whose module is loaded when it is first asked anything. Where the module
// has none for the language it is one that is not available.
class LazyRecognizer final : public SpeechRecognizer {
public:
    // Keeps a reference to all, which therefore has to outlive every recognizer it hands out.
    LazyRecognizer(const LazyRecognizers& all, std::string id) : all_(all), id_(std::move(id)) {}
    std::string localeIdentifier() const override {
        auto* r = real();
        return r ? r->localeIdentifier() : id_;
    }
    // Answered so that a missing one goes straight to "not available", as none at all does.
    bool supportsOnDeviceRecognition() const override {
        auto* r = real();
        return r ? r->supportsOnDeviceRecognition() : true;
    }
    bool isAvailable() const override {
        auto* r = real();
        return r && r->isAvailable();
    }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRecognitionRequest> request,
                                                           SpeechResultHandler handler) override {
        auto* r = real();
        // With no recognizer the handler is dropped uncalled; the null task is the only sign.
        return r ? r->recognitionTask(std::move(request), std::move(handler)) : nullptr;
    }

private:
    SpeechRecognizer* real() const {
        // Goes through resolve, not recognizer: until the module is in, recognizer would hand back
        // another lazy object, which would ask for yet another in turn.
        std::call_once(once_, [this] { real_ = all_.resolve(id_); });
        return real_.get();
    }
    const LazyRecognizers& all_;
    std::string id_;
    // Mutable because const questions such as isAvailable may be the ones that load the module.
    mutable std::once_flag once_;
    mutable std::shared_ptr<SpeechRecognizer> real_;
};

}  // namespace

std::unique_ptr<AudioEngine> LazyAudioEngines::makeEngine() {
    // The engine owns its device from the start, though no module is loaded for it yet.
    return std::make_unique<AudioEngine>(std::make_unique<LazyAudioDevice>());
}

Permissions* LazyPermissions::real() {
    std::call_once(once_, [this] {
        if (auto* m = ModuleLoader::load<AudioModule>("audio")) real_ = m->makePermissions();
    });
    return real_.get();
}

void LazyPermissions::requestSpeechAuthorization(std::function<void(SpeechAuthorization)> done) {
    // done is moved only on the branch that is taken, so the fallback below still holds it.
    if (auto* p = real()) return p->requestSpeechAuthorization(std::move(done));
    // Recognition runs on this machine: nobody is asked.
    loop_.post([done = std::move(done)] {
        if (done) done(SpeechAuthorization::Authorized);
    });
}

void LazyPermissions::requestMicrophoneAccess(std::function<void(bool)> done) {
    if (auto* p = real()) return p->requestMicrophoneAccess(std::move(done));
    // No refusal: the engine that cannot start says what is wrong.
    loop_.post([done = std::move(done)] {
        if (done) done(true);
    });
}

SpeechRecognizers* LazyRecognizers::real() const {
    std::call_once(once_, [this] {
        if (auto* m = ModuleLoader::load<RecognizerModule>("recognizers")) real_ = m->makeRecognizers(resources_);
        // Set even when loading failed: from then on recognizer answers null at once instead of
        // handing out lazy objects that could never work.
        loaded_ = true;
    });
    return real_.get();
}

std::shared_ptr<SpeechRecognizer> LazyRecognizers::recognizer(const std::string& localeIdentifier) {
    // Once the module is in, its own answer; before, one that asks it when first used.
    if (loaded_) return resolve(localeIdentifier);
    return std::make_shared<LazyRecognizer>(*this, localeIdentifier);
}

std::shared_ptr<SpeechRecognizer> LazyRecognizers::resolve(const std::string& localeIdentifier) const {
    auto* r = real();
    return r ? r->recognizer(localeIdentifier) : nullptr;
}

// Has to load the module, since the languages are known only there; the list is empty without it.
std::vector<std::string> LazyRecognizers::supportedLocales() const {
    auto* r = real();
    return r ? r->supportedLocales() : std::vector<std::string>{};
}

SpeechSynthesizer* LazySynthesizer::real() const {
    if (!tried_) {
        // Set before loading, so that a failure is not tried again on every later call.
        tried_ = true;
        if (auto* m = ModuleLoader::load<SystemVoiceModule>("sysvoice")) {
            // The synthesizer gets a way to make devices, not a device: the audio module is loaded
            // only if it calls this, and the result may be null.
            real_ = m->makeSynthesizer(loop_, [] { return makeModuleAudioDevice(); });
            // Hands over a delegate set before the load; one set later is forwarded by setDelegate
            // itself.
            if (real_ && delegate_) real_->setDelegate(delegate_);
        }
    }
    return real_.get();
}

std::vector<SpeechVoice> LazySynthesizer::voices() const {
    auto* s = real();
    return s ? s->voices() : std::vector<SpeechVoice>{};
}

// The three fallback rates belong together: 175 has to stay between the minimum of 80 and the
// maximum of 450.
float LazySynthesizer::defaultRate() const {
    auto* s = real();
    return s ? s->defaultRate() : 175.0f;
}

float LazySynthesizer::minimumRate() const {
    auto* s = real();
    return s ? s->minimumRate() : 80.0f;
}

float LazySynthesizer::maximumRate() const {
    auto* s = real();
    return s ? s->maximumRate() : 450.0f;
}

// Kept until the synthesizer is made: setting a delegate alone loads nothing.
void LazySynthesizer::setDelegate(SpeechSynthesizerDelegate* delegate) {
    delegate_ = delegate;
    if (real_) real_->setDelegate(delegate);
}

void LazySynthesizer::speak(std::shared_ptr<const SpeechUtterance> utterance) {
    if (auto* s = real()) return s->speak(std::move(utterance));
    // Nothing can speak it: it ends as a cancelled utterance does.
    loop_.post([this, utterance = std::move(utterance)] {
        // The delegate is read when the task runs, so one set or cleared after speak still counts.
        if (delegate_ && utterance) delegate_->didCancel(*utterance);
    });
}

void LazySynthesizer::write(std::shared_ptr<const SpeechUtterance> utterance, BufferCallback callback) {
    if (auto* s = real()) return s->write(std::move(utterance), std::move(callback));
    loop_.post([callback = std::move(callback)] {
        // A caller waiting for audio still hears back once, with a buffer of length 0.
        if (callback) callback(PcmBuffer::make(AudioFormat{22050, 1, SampleType::Float32, true}, 0));
    });
}

void LazySynthesizer::stopSpeaking() {
    // Speaking would have made real_, so without it there is nothing to stop.
    if (real_) real_->stopSpeaking();
}

// Loads the media module on its own account, as LazyComposer does; each keeps the object it got
// from it.
std::unique_ptr<AudioFileWriter> LazyAudioFiles::create(const std::filesystem::path& path,
                                                        const AudioFileSettings& settings, std::string& error) {
    std::call_once(once_, [this] {
        if (auto* m = ModuleLoader::load<MediaModule>("media")) real_ = m->makeAudioFiles();
    });
    if (real_) return real_->create(path, settings, error);
    // Reached also when the module loaded but made no object; the text is the same for both.
    error = "the media module cannot be loaded";
    return nullptr;
}

std::optional<MergeFailure> LazyComposer::combine(const MergeRequest& request) {
    std::call_once(once_, [this] {
        if (auto* m = ModuleLoader::load<MediaModule>("media")) real_ = m->makeComposer();
    });
    if (real_) return real_->combine(request);
    return MergeFailure{MergeFailure::Kind::Platform, "the media module cannot be loaded"};
}

std::optional<FaceRequests> LazyFaceDetector::perform(const VideoFrame& frame) {
    std::call_once(once_, [this] {
        if (auto* m = ModuleLoader::load<VisionModule>("vision")) real_ = m->makeFaceDetector(models_);
    });
    // An empty result may mean that there is no detector or that the detector itself returned
    // none; callers cannot tell which.
    return real_ ? real_->perform(frame) : std::nullopt;
}

}  // namespace wenmar::platform::linux_
