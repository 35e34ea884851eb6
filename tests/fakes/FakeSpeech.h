#pragma once
#include "platform/speech/Permissions.h"
#include "platform/speech/SpeechRecognizer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wenmar::fakes {

// Answers as the test sets it, at once, on the caller's thread.
class FakePermissions final : public platform::Permissions {
public:
    void requestSpeechAuthorization(std::function<void(platform::SpeechAuthorization)> done) override {
        ++speechAsked;
        done(speech);
    }
    void requestMicrophoneAccess(std::function<void(bool)> done) override {
        ++microphoneAsked;
        done(microphone);
    }
    platform::SpeechAuthorization speech = platform::SpeechAuthorization::Authorized;
    bool microphone = true;
    int speechAsked = 0, microphoneAsked = 0;
};

// A recognition the test drives: it says what was heard and when it is final.
class FakeRecognitionTask final : public platform::SpeechRecognitionTask {
public:
    FakeRecognitionTask(std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> r, platform::SpeechResultHandler h)
        : request(std::move(r)), handler_(std::move(h)) {}
    void cancel() override {
        std::lock_guard lock(mu_);
        cancelled = true;
    }
    // As the platform's thread would call the handler (ignored once cancelled, as the
    // real tasks do).
    void result(const std::string& text, bool isFinal = false) {
        std::lock_guard lock(mu_);
        if (!cancelled) handler_(platform::SpeechRecognitionResult{text, isFinal}, std::nullopt);
    }
    void error(const std::string& description = "failed") {
        std::lock_guard lock(mu_);
        if (!cancelled) handler_(std::nullopt, platform::SpeechRecognitionError{"fake", 1, description});
    }
    // The same even after cancel(): a callback that was already on its way.
    void lateResult(const std::string& text, bool isFinal = false) {
        handler_(platform::SpeechRecognitionResult{text, isFinal}, std::nullopt);
    }

    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    bool cancelled = false;

private:
    std::mutex mu_;
    platform::SpeechResultHandler handler_;
};

class FakeRecognizer final : public platform::SpeechRecognizer {
public:
    using TaskList = std::vector<std::shared_ptr<FakeRecognitionTask>>;
    FakeRecognizer(std::string id, bool onDevice, bool available, std::shared_ptr<TaskList> all = nullptr)
        : onDevice(onDevice), available(available), all_(std::move(all)), id_(std::move(id)) {}
    std::string localeIdentifier() const override { return id_; }
    bool supportsOnDeviceRecognition() const override { return onDevice; }
    bool isAvailable() const override { return available; }
    std::shared_ptr<platform::SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request,
        platform::SpeechResultHandler handler) override {
        auto t = std::make_shared<FakeRecognitionTask>(std::move(request), std::move(handler));
        tasks.push_back(t);
        if (all_) all_->push_back(t);
        return t;
    }

    bool onDevice, available;
    TaskList tasks;

private:
    std::shared_ptr<TaskList> all_;
    std::string id_;
};

// Languages the test declares; a language it did not declare has no recognizer.
class FakeRecognizers final : public platform::SpeechRecognizers {
public:
    // `supported`: listed among the supported locales.
    std::shared_ptr<FakeRecognizer> add(const std::string& id, bool onDevice = true, bool available = true,
                                        bool supported = true) {
        auto r = std::make_shared<FakeRecognizer>(id, onDevice, available, tasks);
        byId[id] = r;
        if (supported) locales.push_back(id);
        return r;
    }
    std::shared_ptr<platform::SpeechRecognizer> recognizer(const std::string& id) override {
        asked.push_back(id);
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : it->second;
    }
    std::vector<std::string> supportedLocales() const override { return locales; }

    // The newest task on any recognizer.
    std::shared_ptr<FakeRecognitionTask> lastTask() const { return tasks->empty() ? nullptr : tasks->back(); }

    std::map<std::string, std::shared_ptr<FakeRecognizer>> byId;
    std::vector<std::string> locales;
    std::vector<std::string> asked;
    std::shared_ptr<FakeRecognizer::TaskList> tasks = std::make_shared<FakeRecognizer::TaskList>();
};

}  // namespace wenmar::fakes
