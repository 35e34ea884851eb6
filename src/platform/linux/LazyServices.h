#pragma once
// The heavy services of the Linux platform as the app sees them: each stands in for
// the real one of its module, which is loaded on the first call that needs it. When the
// module cannot be loaded the service answers as it does with no device behind it: no
// engine that starts, no recognizer, no voices, a clear error for a recording.
#include "platform/audio/AudioEngine.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MediaComposer.h"
#include "platform/speech/Permissions.h"
#include "platform/speech/SpeechRecognizer.h"
#include "platform/speech/SpeechSynthesizer.h"
#include "platform/vision/FaceDetector.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

namespace wenmar::base {
class Loop;
}

namespace wenmar::platform::linux_ {

// A PulseAudio device from the audio module; null when it cannot be loaded.
std::unique_ptr<AudioDevice> makeModuleAudioDevice();

class LazyAudioEngines final : public AudioEngineFactory {
public:
    std::unique_ptr<AudioEngine> makeEngine() override;
};

class LazyPermissions final : public Permissions {
public:
    explicit LazyPermissions(base::Loop& loop) : loop_(loop) {}
    void requestSpeechAuthorization(std::function<void(SpeechAuthorization)> done) override;
    void requestMicrophoneAccess(std::function<void(bool granted)> done) override;

private:
    Permissions* real();
    base::Loop& loop_;
    std::once_flag once_;
    std::unique_ptr<Permissions> real_;
};

class LazyRecognizers final : public SpeechRecognizers {
public:
    explicit LazyRecognizers(std::filesystem::path resources) : resources_(std::move(resources)) {}
    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& localeIdentifier) override;
    std::vector<std::string> supportedLocales() const override;
    // The module's recognizer for the identifier (the module loaded first); none as the module says.
    std::shared_ptr<SpeechRecognizer> resolve(const std::string& localeIdentifier) const;

private:
    SpeechRecognizers* real() const;
    std::filesystem::path resources_;
    mutable std::atomic<bool> loaded_{false};
    mutable std::once_flag once_;
    mutable std::unique_ptr<SpeechRecognizers> real_;
};

// Main thread only, like every synthesizer.
class LazySynthesizer final : public SpeechSynthesizer {
public:
    explicit LazySynthesizer(base::Loop& loop) : loop_(loop) {}
    std::vector<SpeechVoice> voices() const override;
    float defaultRate() const override;
    float minimumRate() const override;
    float maximumRate() const override;
    void setDelegate(SpeechSynthesizerDelegate* delegate) override;
    void speak(std::shared_ptr<const SpeechUtterance> utterance) override;
    void write(std::shared_ptr<const SpeechUtterance> utterance, BufferCallback callback) override;
    void stopSpeaking() override;

private:
    SpeechSynthesizer* real() const;
    base::Loop& loop_;
    SpeechSynthesizerDelegate* delegate_ = nullptr;
    mutable bool tried_ = false;
    mutable std::unique_ptr<SpeechSynthesizer> real_;
};

class LazyAudioFiles final : public AudioFileWriterFactory {
public:
    std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path, const AudioFileSettings& settings,
                                            std::string& error) override;

private:
    std::once_flag once_;
    std::unique_ptr<AudioFileWriterFactory> real_;
};

class LazyComposer final : public MediaComposer {
public:
    std::optional<MergeFailure> combine(const MergeRequest& request) override;

private:
    std::once_flag once_;
    std::unique_ptr<MediaComposer> real_;
};

class LazyFaceDetector final : public FaceDetector {
public:
    explicit LazyFaceDetector(std::filesystem::path models) : models_(std::move(models)) {}
    std::optional<FaceRequests> perform(const VideoFrame& frame) override;

private:
    std::filesystem::path models_;
    std::once_flag once_;
    std::unique_ptr<FaceDetector> real_;
};

}  // namespace wenmar::platform::linux_
