#pragma once
#include "base/Json.h"
#include "base/Loop.h"
#include "base/SerialQueue.h"
#include "platform/audio/AudioEngine.h"
#include "platform/Platform.h"
#include "platform/speech/SpeechSynthesizer.h"
#include "voice/CaptureSink.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wenmar::platform {
class WebView;
}

namespace wenmar::voice {

class AudioHub;
class LocalVoice;

// The page's voice on the "tts" channel: tells the page which local voice suits its
// language, speaks its texts and reports every step as events to `__ttsNative`. Every
// field belongs to the main thread; the work queue sees only what a task was given and
// the atomic copy of the run token, and the players' completions only raise a mark.
class VoiceBridge : private platform::SpeechSynthesizerDelegate {
public:
    // One scheduled piece of a local request (UTF-16 units of the request's text).
    struct Segment {
        int index = 0;
        int length = 0;
        double duration = 0;  // audible seconds
    };
    // One unit of local synthesis.
    struct Piece {
        std::shared_ptr<LocalVoice> voice;
        std::string text;
        int index = 0;   // UTF-16 offset of text in the request's text
        int length = 0;  // UTF-16 length of text
        std::string lang;
        std::string emotion;
    };
    // A sentence piece of split(): positions relative to the text that was split.
    struct Sentence {
        std::string text;
        int index = 0;
        int length = 0;
        bool operator==(const Sentence&) const = default;
    };
    struct Trimmed {
        std::vector<float> samples;
        double pad = 0;  // seconds of trailing margin kept after the sound
    };

    // Where the bridge finds its local voices and its shared engine. Defaults: the
    // installed voice folders, AudioHub::shared().
    struct Setup {
        std::function<std::shared_ptr<LocalVoice>(const std::string& folder)> loadVoice;
        AudioHub* hub = nullptr;
    };

    explicit VoiceBridge(const platform::Platform& platform);
    VoiceBridge(const platform::Platform& platform, Setup setup);
    // Stops speaking; waits for the work queue's task in hand.
    ~VoiceBridge();
    VoiceBridge(const VoiceBridge&) = delete;
    VoiceBridge& operator=(const VoiceBridge&) = delete;

    void setWebView(std::weak_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
    // A message of the page on this bridge's channel (main thread).
    void onMessage(const base::Json& body);

    // The "voices" event for the page language and the voices loaded so far.
    void sendVoices();
    // Stops everything that speaks and ends the request in progress.
    void stopAll();
    // One event to the page, always by way of the main queue (any thread).
    void send(const base::Json& event);

    // A "speak" message of the page.
    void speak(const base::Json& message);
    // Speaks the runs of one request with local voices (main thread).
    void speakRuns(const std::string& id, const std::vector<Piece>& runs, float speed);
    // Sends "end" for the request in progress and clears it.
    void finishLocal();
    // Hands every buffer the main mixers of the running engines put out to the sink (none:
    // stops). Engines that start later for a local voice are tapped when they start.
    void setCapture(CaptureSink sink);

    // System voices.
    // The multilingual voice is loaded and speaks the tag's primary language.
    bool intlFits(const std::string& tag) const;
    // The best female voice of the system for a language tag, if any.
    std::optional<platform::SpeechVoice> femaleSystemVoice(const std::string& tag) const;
    // The utterance for a text: rate a factor on the synthesizer's default, pitch 0.5 … 2.
    std::shared_ptr<platform::SpeechUtterance> makeUtterance(const std::string& text, const platform::SpeechVoice& voice,
                                                             float rate, double pitch) const;
    // Plays a system utterance through the shared engine.
    void speakSystemViaHub(std::shared_ptr<const platform::SpeechUtterance> utterance, const std::string& id);
    void scheduleSystem(const std::shared_ptr<platform::PcmBuffer>& buffer, uint64_t token);
    // The buffer in 32-bit float samples (itself when it is), or none.
    static std::shared_ptr<platform::PcmBuffer> floatBuffer(const std::shared_ptr<platform::PcmBuffer>& buffer);
    // The common end of a system utterance, finished or cancelled.
    void finish(const platform::SpeechUtterance& utterance);

    // The pipeline's pure steps.
    static std::vector<Sentence> split(std::string_view text);
    static Trimmed trimSilence(const std::vector<float>& samples, double rate, double head, double tail);
    static std::vector<float> resample(const std::vector<float>& samples, double from, double to);
    // The same a part at a time: the length of the result, and `count` of its samples from `first`.
    static size_t resampledLength(size_t n, double from, double to);
    static void resampleRange(const std::vector<float>& samples, double from, double to, size_t first, size_t count,
                              float* out);
    // The speed a voice is asked for: the request's, limited to 0.5 … 2.
    static float limitedSpeed(float speed);

    // For tests: what the page cannot see.
    const std::string& lang() const { return lang_; }
    uint64_t run() const { return run_; }
    bool viaHub() const { return viaHub_; }
    bool intlLoading() const { return intlLoading_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::optional<platform::AudioFormat>& hubSysFormat() const { return hubSysFormat_; }
    platform::AudioEngine& engine() { return *engine_; }

private:
    struct Shared;

    AudioHub& hub();
    void startLoading();
    void loaded(int which, std::shared_ptr<LocalVoice> voice);
    void newRun();
    bool startEngine(double sampleRate);
    void attachCapture();
    void synthesize(const std::vector<Piece>& pieces, float speed, uint64_t token, const platform::AudioFormat& mixer,
                    const std::weak_ptr<int>& alive, const std::shared_ptr<Shared>& shared);
    // One piece out of synthesis: its samples (frames at 44100 Hz) in a buffer for the player;
    // with `more`, only a part, and further parts come next.
    void enqueue(const std::shared_ptr<const platform::PcmBuffer>& buffer, size_t frames, int index, int length, uint64_t token,
                 bool last, double pad, bool more = false);
    bool keepPlaying(platform::AudioPlayerNode& player);
    void played(uint64_t token, size_t k);
    void drainPlayed();
    void announce(size_t k);
    void deliver(const std::string& json);
    // Speak routing.
    void speakOne(const std::string& id, const std::string& text, const std::string& spoken, float rate, double pitch,
                  const std::string& emotion, const base::Json& message);
    void sysPlayed();
    // The synthesizer's reports (main thread).
    void didStart(const platform::SpeechUtterance& utterance) override;
    void willSpeakRange(const platform::SpeechUtterance& utterance, platform::TextRange range) override;
    void didFinish(const platform::SpeechUtterance& utterance) override { finish(utterance); }
    void didCancel(const platform::SpeechUtterance& utterance) override { finish(utterance); }

    const platform::Platform& platform_;
    base::Loop& loop_;
    Setup setup_;
    // Checked by every hop to the main thread: the bridge is still there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<base::Signal> playedSignal_;

    std::weak_ptr<platform::WebView> webView_;
    platform::SpeechSynthesizer* synth_ = nullptr;  // none: no system voices
    // Played-back marks of system buffers on the shared engine: (token, buffers played).
    std::shared_ptr<std::atomic<uint64_t>> sysPlayedMark_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<base::Signal> sysSignal_;
    // System utterances (by identity) spoken directly, and those rendered for the shared engine.
    std::map<const void*, std::string> ids_;
    std::shared_ptr<LocalVoice> local_;
    std::shared_ptr<LocalVoice> intl_;
    std::shared_ptr<LocalVoice> en_;
    std::unique_ptr<platform::AudioEngine> engine_;
    std::shared_ptr<platform::AudioPlayerNode> ownPlayer_ = std::make_shared<platform::AudioPlayerNode>();
    bool wired_ = false;
    std::shared_ptr<platform::AudioPlayerNode> hubPlayer_ = std::make_shared<platform::AudioPlayerNode>();
    bool hubWired_ = false;
    std::shared_ptr<platform::AudioPlayerNode> hubSysPlayer_ = std::make_shared<platform::AudioPlayerNode>();
    std::optional<platform::AudioFormat> hubSysFormat_;
    bool viaHub_ = false;
    int sysScheduled_ = 0;
    int sysDone_ = 0;
    bool sysAllQueued_ = false;
    bool sysStarted_ = false;
    std::map<const void*, uint64_t> writing_;
    uint64_t run_ = 0;
    std::vector<Segment> segments_;
    size_t scheduled_ = 0;
    size_t finished_ = 0;
    bool allQueued_ = false;
    std::optional<size_t> tail_;  // the scheduled piece whose rest is still to come
    bool skipping_ = false;       // the rest of a piece whose head could not be scheduled
    std::string localID_;
    std::string lang_ = "zh-CN";
    bool intlLoading_ = true;
    std::optional<base::Json> waitingLine_;
    double waitingSince_ = -1e300;
    // The consumer of her voice while a recording hears it, and the engines it taps.
    CaptureSink captureSink_;
    std::set<const platform::AudioEngine*> capturing_;
    double wiredRate_ = 0;
    double hubWiredRate_ = 0;
    AudioHub* hub_ = nullptr;

    // Last: its destructor finishes the task in hand while the fields above still exist.
    base::SerialQueue work_{"evra.voice.synth"};
};

}  // namespace wenmar::voice
