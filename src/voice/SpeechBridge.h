#pragma once
#include "base/Json.h"
#include "base/Loop.h"
#include "platform/audio/AudioEngine.h"
#include "platform/Platform.h"
#include "platform/speech/SpeechRecognizer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::base {
class SerialQueue;
}

namespace wenmar::platform {
class WebView;
}

namespace wenmar::voice {

class AudioHub;

// The page's ears on the "speech" channel: captures the microphone, has the speech
// recognised on the machine and reports what it hears as events. Every field lives on
// the main thread. What it asks of the capture engines (the own one and the shared one)
// may wait on the sound server, so it runs on a capture queue of its own, in order, and
// the outcome comes back to the main thread; the capture tap runs on the engine's audio
// thread and sees nothing of the bridge but the session's peak and its request.
class SpeechBridge {
public:
    // Runs a task on the capture engines' thread, in the order given.
    using CaptureRunner = std::function<void(std::function<void()>)>;

    explicit SpeechBridge(const platform::Platform& platform);
    // With a hub of the caller's instead of AudioHub::shared() (tests).
    SpeechBridge(const platform::Platform& platform, AudioHub& hub);
    // And with the caller's runner instead of the capture queue (tests in virtual time).
    SpeechBridge(const platform::Platform& platform, AudioHub& hub, CaptureRunner runner);
    ~SpeechBridge();
    SpeechBridge(const SpeechBridge&) = delete;
    SpeechBridge& operator=(const SpeechBridge&) = delete;

    void setWebView(std::weak_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
    // A message of the page on this bridge's channel (main thread).
    void onMessage(const base::Json& body);

    // The session's peak level: the largest magnitude the tap has seen.
    struct Peak {
        std::atomic<float> v{0.0f};
        // Raises v from every 4th sample of the buffer's first channel.
        void update(const platform::PcmBuffer& buffer);
    };

    // The heard text is the user's and not only the echo of her own words.
    bool isUserSpeech(const std::string& heard) const;
    // Lower-cased words: split at everything that is neither a letter, a number nor "'".
    static std::vector<std::string> words(const std::string& text);
    // Another regional variant of the language that recognises on the device.
    static std::shared_ptr<platform::SpeechRecognizer> onDeviceSibling(platform::SpeechRecognizers* recognizers,
                                                                       const std::string& identifier);

    // For tests: what the page cannot see.
    bool running() const { return running_; }
    uint64_t generation() const { return generation_; }
    const std::string& localeID() const { return localeID_; }
    double silence() const { return silence_; }
    bool barge() const { return barge_; }
    // A session's capture is being opened on the capture queue.
    bool opening() const { return opening_; }

private:
    struct Opened;
    AudioHub& hub();
    platform::AudioEngine& captureEngine();
    void authorize(std::function<void(bool)> completion);
    void begin();
    void opened(uint64_t ticket, const Opened& outcome);
    // Runs a task on the capture engines' thread.
    void onEngines(std::function<void()> task);
    // A task that never waits on the server (a stop, a tap removed, echo cancellation
    // off): at once while the queue is idle, else after what it still does.
    void quickOnEngines(std::function<void()> task);
    void echoCancelOff();
    void fail(const std::string& description);
    void finish(bool deliver);
    void endAudioThenFinish();
    void stopEngine();
    void send(const base::Json& event);
    void openPrivacy(const std::string& anchor);
    void tick(uint64_t generation);
    void onResult(uint64_t generation, const std::optional<platform::SpeechRecognitionResult>& result,
                  const std::optional<platform::SpeechRecognitionError>& error);
    void bargeTest(const std::string& t);
    std::shared_ptr<platform::SpeechRecognizer> makeRecognizer(const std::string& identifier) const;

    const platform::Platform& platform_;
    base::Loop& loop_;
    AudioHub* hub_ = nullptr;
    // Checked by every delayed step and hop to the main thread: the bridge is still there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::weak_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::SpeechRecognizer> recognizer_;
    std::string localeID_ = "zh-CN";
    std::optional<std::string> pendingLocale_;
    std::unique_ptr<platform::AudioEngine> ownEngine_;
    // After ownEngine_: it finishes its tasks, which use the engine, before the engine goes.
    std::unique_ptr<base::SerialQueue> captureQueue_;
    CaptureRunner runner_;
    // Tasks given to the runner and not yet done.
    std::shared_ptr<std::atomic<int>> queued_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request_;
    std::shared_ptr<platform::SpeechRecognitionTask> task_;
    base::TimerHandle timer_;
    std::string mode_ = "hold";
    double silence_ = 1.5;
    std::string text_;
    double lastChange_;
    double startedAt_;
    bool running_ = false;
    bool wantLive_ = false;
    bool paused_ = false;
    bool barge_ = false;
    bool wantBarge_ = false;
    bool talking_ = false;
    std::string herText_;
    double talkSince_;
    std::string talkBase_;
    bool barged_ = false;
    std::shared_ptr<Peak> peakNow_;
    uint64_t generation_ = 0;
    // Counts the page's "start", "stop" and "cancel": a permission answer for an older
    // "start" is void.
    uint64_t startTicket_ = 0;
    // Counts the captures opened and the teardowns: an outcome of the queue for an older
    // one is void.
    uint64_t openTicket_ = 0;
    bool opening_ = false;
};

}  // namespace wenmar::voice
