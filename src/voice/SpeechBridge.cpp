/*
 * Runs speech recognition sessions for a web page, which sends commands and gets events back
 * through a script call. A "start" asks for permission, then begin() opens the microphone on the
 * capture queue, opened() starts the recognition task on the loop, and finish() ends the session
 * and, in live mode, schedules the next. Session state belongs to the loop thread; work on the
 * engines goes through the capture queue or runs at once when that is idle. Late answers are
 * recognised by number: startTicket_ for permission, openTicket_ for opening, generation_ for
 * results and timers. While the page's own voice talks, recognised text counts as echo until it
 * differs enough from what is being said.
 */
#include "voice/SpeechBridge.h"

#include "base/ScriptJson.h"
#include "base/SerialQueue.h"
#include "platform/speech/Permissions.h"
#include "platform/web/WebView.h"
#include "platform/desktop/Workspace.h"
#include "voice/AudioHub.h"
#include "voice/SpeechText.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace wenmar::voice {
namespace {

// Times here are in seconds. The tick is also the grain of the limits that tick() checks: each is
// noticed up to about one tick late.
constexpr double kTick = 0.2;
constexpr double kSilentMicDelay = 3.0;
constexpr float kSilenceFloor = 1e-5f;
constexpr double kShortPause = 0.6;
constexpr double kTapEmptyLimit = 8.0;
constexpr double kLiveEmptyLimit = 50.0;
constexpr double kEchoGrace = 0.3;
// What is heard during talk is the user's when it has at least kMinimumUnits characters or words
// and at least this share of them is not in the spoken text.
constexpr double kNoveltyShare = 0.5;
constexpr size_t kMinimumUnits = 2;
constexpr uint32_t kPeakStride = 4;
constexpr double kStopDeadline = 0.7;
constexpr double kLiveRestart = 0.25;
constexpr uint32_t kTapFrames = 1024;

const char* const kPrivacyURL = "x-apple.systempreferences:com.apple.preference.security?";
const char* const kUnavailable = "语音识别现在不可用。";
const char* const kNoSpeechPermission =
    "没有语音识别权限：已打开 系统设置 → 隐私与安全性 → 语音识别，请把 Wenmar 打开。";
const char* const kNoMicPermission = "没有麦克风权限：已打开 系统设置 → 隐私与安全性 → 麦克风，请把 Wenmar 打开。";
const char* const kNoOffline =
    "这台 Mac 还不能离线识别这种语言：请在 系统设置 → 键盘 → 听写 里打开听写、加上这种语言，并等语言包下载完。";
const char* const kMicOpenFailed = "麦克风打不开：";
const char* const kNoMicrophone = "没有找到可用的麦克风";
// The generic description of an error that carries none of its own.
const char* const kSharedEngineFailed = "The operation couldn’t be completed. (evra.speech error 1.)";
const char* const kTapFailed = "The operation couldn’t be completed. (evra.speech error 3.)";

// Takes a whole character as a string, because the Chinese marks are several bytes long in UTF-8.
bool isSentencePunctuation(const std::string& c) {
    static const std::set<std::string> marks = {"。", "？", "！", "?", "!", "."};
    return marks.count(c) > 0;
}

std::string dashed(std::string id) {
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

// The cast matters: tolower is undefined for negative values, which bytes of non-ASCII text can be
// where char is signed.
std::string lowerASCII(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// What the capture queue made of opening a session's capture.
struct SpeechBridge::Opened {
    // Echo cancellation could not be switched on: why.
    std::optional<std::string> noBarge;
    platform::AudioFormat format;
    // Separates the two kinds of failure: without a tap opened() reports only the error, with one
    // it first sends the "info" event.
    bool tapped = false;
    // The description that follows "麦克风打不开：".
    std::optional<std::string> failure;
};

// ---------------------------------------------------------------------------------------
// Construction

SpeechBridge::SpeechBridge(const platform::Platform& platform) : platform_(platform), loop_(*platform.loop) {
    lastChange_ = startedAt_ = talkSince_ = loop_.now();
    ownEngine_ = platform_.audio ? platform_.audio->makeEngine() : nullptr;
    if (!ownEngine_) ownEngine_ = platform::AudioEngine::makeUnavailable();
    recognizer_ = makeRecognizer(localeID_);
    captureQueue_ = std::make_unique<base::SerialQueue>("wenmar.speech.capture");
    // Holds a bare pointer to the queue, so runner_ must not be called once captureQueue_ is reset
    // unless it has been replaced.
    runner_ = [queue = captureQueue_.get()](std::function<void()> task) { queue->async(std::move(task)); };
}

SpeechBridge::SpeechBridge(const platform::Platform& platform, AudioHub& hub) : SpeechBridge(platform) {
    hub_ = &hub;
}

SpeechBridge::SpeechBridge(const platform::Platform& platform, AudioHub& hub, CaptureRunner runner)
    : SpeechBridge(platform, hub) {
    // The constructor delegated to has made a queue and a runner for it; both are replaced before
    // any task is queued.
    captureQueue_.reset();
    runner_ = std::move(runner);
}

SpeechBridge::~SpeechBridge() {
    // No callback of the task reaches a bridge that is gone.
    stopEngine();
    // The capture tasks still queued end with the engines stopped and untapped.
    captureQueue_.reset();
}

// queued_ counts tasks from queuing until they have run. The task holds its own reference to the
// counter, so it does not need the bridge for the final decrement.
void SpeechBridge::onEngines(std::function<void()> task) {
    ++*queued_;
    runner_([queued = queued_, task = std::move(task)] {
        task();
        --*queued;
    });
}

// Order is kept either way: with tasks waiting, this one goes behind them, so a teardown cannot
// overtake the opening it has to undo.
void SpeechBridge::quickOnEngines(std::function<void()> task) {
    // Only this thread queues: while the queue is idle nothing else touches the engines.
    if (queued_->load() == 0) task();
    else onEngines(std::move(task));
}

void SpeechBridge::echoCancelOff() {
    // So that a "speak" that follows finds it off, as soon as the queue lets it.
    quickOnEngines([hub = &hub()] { hub->ensureEchoCancel(false); });
}

AudioHub& SpeechBridge::hub() {
    if (!hub_) hub_ = &AudioHub::shared();
    return *hub_;
}

// The answer follows barge_, so a capture must be stopped before barge_ changes; afterwards
// stopEngine() would act on the other engine and leave the tap in place.
platform::AudioEngine& SpeechBridge::captureEngine() { return barge_ ? hub().engine() : *ownEngine_; }

std::shared_ptr<platform::SpeechRecognizer> SpeechBridge::makeRecognizer(const std::string& identifier) const {
    return platform_.recognizers ? platform_.recognizers->recognizer(identifier) : nullptr;
}

// ---------------------------------------------------------------------------------------
// The channel

void SpeechBridge::onMessage(const base::Json& body) {
    const auto cmd = base::command(body);
    // Without a command the whole message is ignored, its settings included.
    if (!cmd) return;

    // Settings come with every message, before its command.
    if (auto m = base::text(body, "mode")) mode_ = *m;
    // Values of 0.3 or less are ignored and the earlier setting stays.
    if (auto s = base::number(body, "silence"); s && *s > 0.3) silence_ = *s;
    // Only noted here; the next "start" compares it with barge_ and switches.
    if (auto b = base::flag(body, "barge")) wantBarge_ = *b;
    if (auto lang = base::text(body, "lang"); lang && !lang->empty() && *lang != localeID_) {
        // Also while a session's capture is being opened: its recognizer is chosen.
        if (running_ || opening_) {
            // Kept for the next begin(), so the running session keeps the recognizer it was
            // started with.
            pendingLocale_ = *lang;
        } else {
            localeID_ = *lang;
            recognizer_ = makeRecognizer(localeID_);
            pendingLocale_.reset();
        }
    }

    if (*cmd == "start") {
        wantLive_ = mode_ == "live";
        paused_ = false;
        talking_ = false;
        const bool wanted = wantLive_ && wantBarge_;
        if (wanted != barge_) {
            // Stopped while barge_ still names the engine in use, and before echo cancellation is
            // switched under it.
            stopEngine();
            if (barge_) echoCancelOff();
            barge_ = wanted;
        }
        std::weak_ptr<int> alive = alive_;
        const uint64_t ticket = ++startTicket_;
        authorize([this, alive, ticket](bool granted) {
            if (!alive.lock()) return;
            // A later "start", "stop" or "cancel" has taken this one's place: the answer
            // must not open the microphone the page has closed since.
            if (ticket != startTicket_) return;
            if (granted) {
                begin();
            } else {
                // A refusal ends live mode, so no later "resume" tries to open the microphone.
                wantLive_ = false;
            }
        });
    } else if (*cmd == "stop") {
        // Cleared before the session ends, or finish() would schedule a new live session.
        wantLive_ = false;
        ++startTicket_;
        // A capture still being opened is closed again before it is heard of.
        if (opening_) stopEngine();
        endAudioThenFinish();
    } else if (*cmd == "cancel") {
        // All three are cleared before finish(), which reads wantLive_ and paused_ to decide on a
        // restart.
        wantLive_ = paused_ = talking_ = false;
        ++startTicket_;
        finish(false);
        if (barge_) {
            echoCancelOff();
            barge_ = false;
        }
    } else if (*cmd == "talk") {
        // A missing "on" counts as off.
        if (base::flag(body, "on") == true) {
            talking_ = true;
            barged_ = false;
            herText_ = base::text(body, "text").value_or("");
            talkSince_ = loop_.now();
            // What was recognised before she began. bargeTest() strips it from later text, and the
            // end of talk compares with it to see whether anything came in meanwhile.
            talkBase_ = text_;
        } else {
            if (!talking_) return;
            talking_ = false;
            // After a barge-in the text is the user's, and with unchanged text there is no echo to
            // drop: in both cases the session goes on.
            if (barged_ || !running_ || text_ == talkBase_) return;
            // What came in while she spoke was only her echo: the utterance is dropped.
            finish(false);
        }
    } else if (*cmd == "pause") {
        // Set before finish() to hold back its restart; wantLive_ stays as it is, so "resume"
        // knows whether to begin again.
        paused_ = true;
        finish(false);
    } else if (*cmd == "resume") {
        paused_ = false;
        if (wantLive_) begin();
    }
}

// An event is dropped when it cannot be written as JSON or the web view is gone. The guard in the
// script makes it a no-op on a page that has no window.__speech.
void SpeechBridge::send(const base::Json& event) {
    const auto json = base::scriptJson(event, false);
    if (!json) return;
    auto web = webView_.lock();
    if (!web) return;
    web->evaluate("window.__speech&&window.__speech.on(" + *json + ")", nullptr);
}

void SpeechBridge::openPrivacy(const std::string& anchor) {
    if (platform_.workspace) platform_.workspace->openURL(kPrivacyURL + anchor);
}

// Asks for speech recognition first and for the microphone only once that is granted. The answers
// are posted to the loop, and completion runs there, at most once, and not at all when the bridge
// has gone.
void SpeechBridge::authorize(std::function<void(bool)> completion) {
    auto* permissions = platform_.permissions;
    // A local copy, so that the permission callbacks can post to the loop without reading a member
    // of a bridge that may be gone.
    base::Loop* loop = &loop_;
    std::weak_ptr<int> alive = alive_;
    auto refuse = [this, alive, completion](const char* message, const char* anchor) {
        if (!alive.lock()) return;
        send({{"type", "error"}, {"message", message}});
        openPrivacy(anchor);
        completion(false);
    };
    if (!permissions) {
        // Nothing to ask on this platform.
        loop->post([alive, completion] {
            if (alive.lock()) completion(true);
        });
        return;
    }
    permissions->requestSpeechAuthorization([=](platform::SpeechAuthorization status) {
        if (status != platform::SpeechAuthorization::Authorized) {
            loop->post([refuse] { refuse(kNoSpeechPermission, "Privacy_SpeechRecognition"); });
            return;
        }
        permissions->requestMicrophoneAccess([=](bool granted) {
            loop->post([=] {
                if (!alive.lock()) return;
                if (!granted) {
                    refuse(kNoMicPermission, "Privacy_Microphone");
                    return;
                }
                completion(true);
            });
        });
    });
}

// ---------------------------------------------------------------------------------------
// Sessions

void SpeechBridge::begin() {
    // Makes begin() usable from any state: whatever was running or opening is void, and running_
    // and opening_ are false from here.
    stopEngine();
    if (pendingLocale_) {
        std::string lang = *pendingLocale_;
        pendingLocale_.reset();
        if (lang != localeID_) {
            localeID_ = lang;
            recognizer_ = makeRecognizer(localeID_);
        }
    }
    if (!recognizer_) {
        wantLive_ = false;
        send({{"type", "error"}, {"message", kUnavailable}});
        return;
    }
    // Only the recognizer is exchanged. localeID_ keeps the language asked for, so the same "lang"
    // in a later message is no change, and the error below names the page's language.
    if (!recognizer_->supportsOnDeviceRecognition())
        if (auto sibling = onDeviceSibling(platform_.recognizers, localeID_)) recognizer_ = sibling;
    // Checked after the exchange, since it is the recognizer finally chosen that has to be
    // available.
    if (!recognizer_->isAvailable()) {
        wantLive_ = false;
        send({{"type", "error"}, {"message", kUnavailable}});
        return;
    }
    if (!recognizer_->supportsOnDeviceRecognition()) {
        wantLive_ = false;
        send({{"type", "error"}, {"code", "no-offline"}, {"lang", localeID_}, {"mac", true}, {"message", kNoOffline}});
        return;
    }

    // Results and ticks of an earlier session carry a smaller number and are ignored.
    ++generation_;
    text_.clear();
    // The clocks start before the capture is open, so the time spent opening it counts towards the
    // limits in tick().
    lastChange_ = startedAt_ = loop_.now();

    auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
    request->shouldReportPartialResults = true;
    request->requiresOnDeviceRecognition = true;
    request->addsPunctuation = true;
    request_ = request;
    // A fresh peak for each session: a tap of the last one that is still running writes to its own
    // and cannot make this microphone seem alive.
    auto peak = std::make_shared<Peak>();
    peakNow_ = peak;

    // Switching echo cancellation, reading the input's format, tapping it and starting
    // the engine each may wait on the sound server: they run on the capture queue, and the
    // outcome comes back here. A teardown in between voids it.
    const uint64_t ticket = ++openTicket_;
    opening_ = true;
    // Members are read here, on the loop, and handed over as copies. The task touches the bridge
    // only in what it posts back, after the check of alive.
    AudioHub* hub = &this->hub();
    platform::AudioEngine* own = ownEngine_.get();
    const bool barge = barge_;
    base::Loop* loop = &loop_;
    std::weak_ptr<int> alive = alive_;
    onEngines([this, alive, loop, ticket, hub, own, barge, request, peak] {
        Opened out;
        // Called once on each way out of the task; the posted function takes a copy of out as it
        // stands at that moment.
        auto answer = [&] {
            loop->post([this, alive, ticket, out] {
                if (alive.lock()) opened(ticket, out);
            });
        };
        if (barge && !hub->ensureEchoCancel(true)) {
            out.noBarge = hub->lastError();
            answer();
            return;
        }
        platform::AudioEngine& engine = barge ? hub->engine() : *own;
        platform::AudioInputNode& input = engine.inputNode();
        out.format = input.outputFormat(0);
        // Written as a negation so that a rate that is not a number is refused too.
        if (out.format.channels == 0 || !(out.format.sampleRate > 0)) {
            out.failure = kNoMicrophone;
            answer();
            return;
        }
        // Clears a tap that may still be on bus 0, so the one installed below is the only one.
        input.removeTap(0);
        // The request's ring is made here, so the tap only copies samples into it: channel 0
        // of a non-interleaved float input with several channels (the rest are dropped,
        // never mixed in), any other input as it is.
        const platform::AudioFormat& format = out.format;
        // Two channels of separate float samples at 48000 Hz, for example, make a one-channel ring
        // at 48000 Hz; the rate is never changed.
        std::optional<platform::AudioFormat> mono;
        if (format.channels >= 2 && format.isFloat() && !format.interleaved)
            mono = platform::AudioFormat::standard(format.sampleRate, 1);
        request->prepare(mono ? *mono : format);
        // Held weakly, so a tap left in place does not keep the request of an ended session alive.
        std::weak_ptr<platform::SpeechAudioBufferRecognitionRequest> weakRequest = request;
        const bool tapped = input.installTap(
            0, kTapFrames, format, [peak, weakRequest](const platform::PcmBuffer& buffer, const platform::AudioTime&) {
                peak->update(buffer);
                if (auto r = weakRequest.lock()) r->append(buffer);
            });
        if (!tapped) {
            out.failure = kTapFailed;
            answer();
            return;
        }
        // Set before the engine starts: if only the start fails, the page still learns the
        // microphone's format.
        out.tapped = true;
        if (barge) {
            if (!hub->start()) out.failure = kSharedEngineFailed;
        } else {
            own->prepare();
            if (auto error = own->start()) out.failure = error->description;
        }
        answer();
    });
}

// Second half of begin(), back on the loop. A ticket that no longer matches means stopEngine() ran
// in between, and that has already arranged for the capture to be closed.
void SpeechBridge::opened(uint64_t ticket, const Opened& out) {
    if (ticket != openTicket_) return;
    opening_ = false;
    if (out.noBarge) {
        // The retry cannot go round in circles: with barge_ false the opening never asks for echo
        // cancellation, so noBarge stays empty.
        barge_ = false;
        send({{"type", "nobarge"}, {"why", *out.noBarge}});
        begin();
        return;
    }
    if (!out.tapped) {
        fail(out.failure.value_or(kNoMicrophone));
        return;
    }
    const platform::AudioFormat& format = out.format;
    send({{"type", "info"},
          {"mic", std::to_string(format.channels) + " 声道 " +
                      std::to_string(static_cast<long long>(std::trunc(format.sampleRate))) + " Hz"},
          {"echoCancel", barge_}});
    if (out.failure) {
        fail(*out.failure);
        return;
    }

    const uint64_t gen = generation_;
    base::Loop* loop = &loop_;
    std::weak_ptr<int> alive = alive_;
    // The callback posts to the loop and carries the generation, so a result that arrives after
    // finish() is discarded in onResult().
    task_ = recognizer_->recognitionTask(
        request_, [this, loop, alive, gen](std::optional<platform::SpeechRecognitionResult> result,
                                           std::optional<platform::SpeechRecognitionError> error) {
            loop->post([this, alive, gen, result = std::move(result), error = std::move(error)] {
                if (!alive.lock()) return;
                onResult(gen, result, error);
            });
        });

    running_ = true;
    send({{"type", "state"}, {"listening", true}});

    if (timer_) timer_->invalidate();
    timer_ = loop_.every(kTick, [this, alive, gen] {
        if (!alive.lock()) return;
        tick(gen);
    });
}

// Stops without finish(), because running_ is not yet set: the page has had no "listening" state
// to take back. Clearing wantLive_ keeps live mode from trying again.
void SpeechBridge::fail(const std::string& description) {
    wantLive_ = false;
    stopEngine();
    send({{"type", "error"}, {"message", std::string(kMicOpenFailed) + description}});
}

void SpeechBridge::onResult(uint64_t gen, const std::optional<platform::SpeechRecognitionResult>& result,
                            const std::optional<platform::SpeechRecognitionError>& error) {
    if (gen != generation_) return;
    if (result) {
        const std::string& t = result->bestTranscription;
        // Only changed text restarts the silence clock; a repeated partial result does not prolong
        // the utterance.
        if (t != text_) {
            text_ = t;
            lastChange_ = loop_.now();
            if (!talking_ || barged_) {
                send({{"type", "partial"}, {"text", t}});
            } else {
                bargeTest(t);
            }
        }
        // While she talks and nobody has barged in, the text is taken for echo and is not
        // delivered. At other times it is, and an error likewise delivers what was heard up to
        // then.
        if (result->isFinal) finish(talking_ ? barged_ : true);
    } else if (error) {
        finish(talking_ ? barged_ : true);
    }
}

// Ends a session. The text is taken before it is cleared, and the generation moves on before the
// task is cancelled, so what the cancelling still reports is stale: with generation 5 running, it
// becomes 6 and callbacks carrying 5 are ignored.
void SpeechBridge::finish(bool deliver) {
    const bool wasRunning = running_;
    const std::string taken = speechtext::trimSpacesAndNewlines(text_);
    ++generation_;
    text_.clear();
    stopEngine();
    // A session that was only being opened, or none at all, ends without events.
    if (!wasRunning) return;
    if (deliver && !taken.empty()) send({{"type", "final"}, {"text", taken}});
    send({{"type", "state"}, {"listening", false}});
    if (wantLive_ && !paused_) {
        std::weak_ptr<int> alive = alive_;
        loop_.after(kLiveRestart, [this, alive] {
            if (!alive.lock()) return;
            // Asked again after the delay: a "stop" or "pause" may have come, or another "start"
            // may already have begun.
            if (wantLive_ && !paused_ && !running_ && !opening_) begin();
        });
    }
}

// A gentle end: the microphone is closed but the task is kept, so the recognizer can still turn
// its last audio into text. Its final result ends the session through onResult(); failing that,
// the deadline delivers the text so far.
void SpeechBridge::endAudioThenFinish() {
    if (!running_) return;
    const uint64_t gen = generation_;
    platform::AudioEngine* engine = &captureEngine();
    const bool own = !barge_;
    quickOnEngines([engine, own] {
        engine->inputNode().removeTap(0);
        // Only the bridge's own engine is stopped; the hub's engine just loses its tap.
        if (own) engine->stop();
    });
    if (request_) request_->endAudio();
    std::weak_ptr<int> alive = alive_;
    loop_.after(kStopDeadline, [this, alive, gen] {
        if (!alive.lock()) return;
        // The generation tells whether the same session is still waiting; a newer one must not be
        // cut short.
        if (running_ && generation_ == gen) finish(true);
    });
}

// The one teardown for all paths; it may be called repeatedly and with nothing running. It sends
// no events and leaves text_ and generation_ to the caller.
void SpeechBridge::stopEngine() {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    // A capture still being opened is void; the queue closes it again after it.
    ++openTicket_;
    opening_ = false;
    platform::AudioEngine* engine = &captureEngine();
    const bool own = !barge_;
    quickOnEngines([engine, own] {
        if (own && engine->isRunning()) engine->stop();
        engine->inputNode().removeTap(0);
    });
    if (request_) request_->endAudio();
    if (task_) task_->cancel();
    request_.reset();
    task_.reset();
    running_ = false;
}

// ---------------------------------------------------------------------------------------
// End-pointing and barge-in

void SpeechBridge::Peak::update(const platform::PcmBuffer& buffer) {
    // Keeps the largest magnitude seen in the session, which tick() reads from the loop. Only one
    // tap writes to a given Peak, so a plain load and store suffice, and relaxed order is enough
    // because no other data depends on the value.
    if (!buffer.hasFloatData()) return;
    const float* s = buffer.floatChannel(0);
    if (!s) return;
    float top = v.load(std::memory_order_relaxed);
    const float start = top;
    // Every fourth frame is enough to tell sound from dead silence: 256 reads for a buffer of 1024
    // frames.
    for (uint32_t i = 0; i < buffer.frameLength(); i += kPeakStride) top = std::max(top, std::fabs(s[i]));
    if (top > start) v.store(top, std::memory_order_relaxed);
}

void SpeechBridge::tick(uint64_t gen) {
    if (!running_ || gen != generation_) return;
    // The sound server went away under the session: never listen on, deaf.
    if (auto lost = captureEngine().failure()) {
        wantLive_ = false;
        send({{"type", "error"}, {"message", std::string(kMicOpenFailed) + lost->description}});
        finish(false);
        return;
    }
    // In hold mode neither silence nor an empty session ends the listening.
    if (mode_ == "hold") return;
    const double now = loop_.now();

    // With echo cancellation on, a microphone that has given practically nothing for three seconds
    // is taken for dead, and the session begins again on the bridge's own engine. barge_ is then
    // false, so this does not repeat until a "start" switches it on again.
    if (barge_ && now - startedAt_ > kSilentMicDelay && peakNow_ &&
        peakNow_->v.load(std::memory_order_relaxed) < kSilenceFloor) {
        ++generation_;
        stopEngine();
        echoCancelOff();
        barge_ = false;
        send({{"type", "nobarge"}});
        begin();
        return;
    }

    // Pauses in her echo must not end the utterance.
    if (talking_ && !barged_) return;

    if (!text_.empty()) {
        const std::string trimmed = speechtext::trimSpaces(text_);
        const auto chars = speechtext::characters(trimmed);
        const bool punctuated = !chars.empty() && isSentencePunctuation(chars.back());
        // A finished sentence needs less silence: with silence_ at 1.5, text ending in "。" is
        // delivered after 0.6 and other text after 1.5. A setting of 0.5 is already shorter and
        // holds for both.
        const double limit = (silence_ > kShortPause && punctuated) ? kShortPause : silence_;
        if (now - lastChange_ > limit) finish(true);
        return;
    }
    // Nothing was heard. Tap mode simply ends; in live mode finish() starts a fresh session
    // shortly after.
    if ((mode_ == "tap" && now - startedAt_ > kTapEmptyLimit) || (mode_ == "live" && now - startedAt_ > kLiveEmptyLimit))
        finish(false);
}

// Called for each change of the text while she talks. Text inside the grace time is passed over,
// so a barge-in then needs a further change to be noticed.
void SpeechBridge::bargeTest(const std::string& t) {
    if (loop_.now() - talkSince_ <= kEchoGrace) return;
    std::string heard = t;
    // With "hello" as the base, "hello stop it" is judged by " stop it". When the recognizer has
    // rewritten the earlier words, the whole text is judged.
    if (!talkBase_.empty() && speechtext::hasCharacterPrefix(t, talkBase_)) heard = t.substr(talkBase_.size());
    if (!isUserSpeech(heard)) return;
    barged_ = true;
    send({{"type", "barge"}});
    send({{"type", "partial"}, {"text", t}});
}

// Tells the user from the echo by the share of units absent from herText_, counting characters for
// CJK text and words otherwise. Against "今天天气很好", "停一下" is all new and passes, while "天气停" has one
// new character in three and does not. A repeated unit counts each time.
bool SpeechBridge::isUserSpeech(const std::string& heard) const {
    if (speechtext::hasCJK(heard)) {
        std::vector<std::string> mine;
        for (auto& c : speechtext::characters(heard))
            if (speechtext::isLetterOrNumber(c)) mine.push_back(std::move(c));
        if (mine.size() < kMinimumUnits) return false;
        std::set<std::string> hers;
        for (auto& c : speechtext::characters(herText_))
            if (speechtext::isLetterOrNumber(c)) hers.insert(std::move(c));
        const auto novel = std::count_if(mine.begin(), mine.end(), [&](const auto& c) { return !hers.count(c); });
        return double(novel) / double(mine.size()) >= kNoveltyShare;
    }
    const auto mine = words(heard);
    if (mine.size() < kMinimumUnits) return false;
    const auto herWords = words(herText_);
    const std::set<std::string> hers(herWords.begin(), herWords.end());
    const auto novel = std::count_if(mine.begin(), mine.end(), [&](const auto& w) { return !hers.count(w); });
    return double(novel) / double(mine.size()) >= kNoveltyShare;
}

// Lowercase words; an apostrophe belongs to the word, so "Don't stop!" gives "don't" and "stop".
// Runs of other characters leave no empty entries.
std::vector<std::string> SpeechBridge::words(const std::string& text) {
    std::vector<std::string> out;
    std::string piece;
    for (const auto& c : speechtext::characters(speechtext::lowercased(text))) {
        if (c == "'" || speechtext::isLetterOrNumber(c)) {
            piece += c;
        } else if (!piece.empty()) {
            out.push_back(std::move(piece));
            // A moved-from string has no specified content, so it is emptied before the next word.
            piece.clear();
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

// Looks for another recognizer of the same language that works on the device and is available now;
// null when there is none.
std::shared_ptr<platform::SpeechRecognizer> SpeechBridge::onDeviceSibling(platform::SpeechRecognizers* recognizers,
                                                                         const std::string& identifier) {
    if (!recognizers) return nullptr;
    std::string lang;
    for (size_t i = 0; i < identifier.size(); ++i) {
        if (identifier[i] == '-' || identifier[i] == '_') {
            // Separators in front are skipped and the first one after a letter ends the language:
            // "en_US" gives "en".
            if (!lang.empty()) break;
            continue;
        }
        lang += identifier[i];
    }
    if (lang.empty()) return nullptr;
    lang = lowerASCII(lang);

    std::vector<std::string> candidates;
    if (lang == "zh") candidates = {"zh-CN", "zh-TW", "zh-HK"};
    std::vector<std::string> others;
    for (const auto& id : recognizers->supportedLocales()) {
        const std::string d = dashed(id);
        const std::string low = lowerASCII(d);
        // The hyphen keeps longer codes apart: "fi" matches "fi-FI" but not "fil-PH".
        if (low == lang || low.rfind(lang + "-", 0) == 0) others.push_back(d);
    }
    // Sorted, so the choice does not depend on the order in which the locales are listed. The
    // Chinese ones named above still come first.
    std::sort(others.begin(), others.end());
    candidates.insert(candidates.end(), others.begin(), others.end());

    const std::string asked = lowerASCII(dashed(identifier));
    for (const auto& c : candidates) {
        // The caller has already found the requested locale wanting.
        if (lowerASCII(c) == asked) continue;
        auto r = recognizers->recognizer(c);
        if (r && r->supportsOnDeviceRecognition() && r->isAvailable()) return r;
    }
    return nullptr;
}

}  // namespace wenmar::voice
