#pragma once
#include "voice/LocalVoice.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wenmar::fakes {

// A local voice that returns chosen samples and records what it was asked to say. Its
// synthesis can be held: each call then waits for a permit (release) from the test.
class FakeLocalVoice final : public voice::LocalVoice {
public:
    struct Call {
        std::string text, emotion, lang;
        float speed;
    };
    FakeLocalVoice(std::string name, double rate, std::vector<std::string> languages = {})
        : LocalVoice(std::move(name), rate, std::move(languages)) {}

    // Samples for a text; default: 0.1 s at 0.5.
    std::function<std::vector<float>(const std::string&)> samples;

    std::vector<float> synthesize(const std::string& text, const std::string& emotion, float speed,
                                  const std::string& lang) const override {
        std::unique_lock lock(mu_);
        calls_.push_back({text, emotion, lang, speed});
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_ || permits_ > 0; });
        if (held_ && permits_ > 0) --permits_;
        lock.unlock();
        if (samples) return samples(text);
        return std::vector<float>(size_t(sampleRate() * 0.1), 0.5f);
    }

    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void release(int n = 1) {
        std::lock_guard lock(mu_);
        permits_ += n;
        cv_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mu_);
        held_ = false;
        cv_.notify_all();
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Waits until at least n calls have begun.
    bool waitCalls(size_t n, double seconds = 20) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_.size() >= n; });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    mutable std::vector<Call> calls_;
    bool held_ = false;
    mutable int permits_ = 0;
};

}  // namespace wenmar::fakes
