#include "voice/VoiceBridge.h"

#include "base/ScriptJson.h"
#include "pages/PageStore.h"
#include "platform/audio/AudioConverter.h"
#include "platform/web/WebView.h"
#include "voice/AudioHub.h"
#include "voice/LocalVoice.h"
#include "voice/SentenceStream.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace wenmar::voice {
namespace {

constexpr double kOutputRate = 44100;
constexpr double kParkLimit = 8.0;  // seconds a parked "speak" may wait for the voices
constexpr double kHead = 0.05;
constexpr double kTail = 0.25;
constexpr double kFirstPart = 0.2;     // seconds of a piece handed to the player before the rest
constexpr double kPart = 1.0;          // seconds of each later part: no main-thread task grows with a piece
constexpr int kAhead = 2;              // pieces handed to the player and not yet played
constexpr uint32_t kFlushFrames = 256; // zeros after a piece, beyond any converter's look-ahead
// A played-back mark packs the run token above the count of played pieces.
constexpr int kPieceBits = 24;
constexpr uint64_t kPieceMask = (uint64_t(1) << kPieceBits) - 1;

// Whether a text holds a letter or number, so that split() gives it a piece.
bool hasLetterOrNumber(const std::string& text) {
    const auto u = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (U_GET_GC_MASK(u.char32At(i)) & (U_GC_L_MASK | U_GC_N_MASK)) return true;
    return false;
}

}  // namespace

// What the work queue and the players' completions share with the main thread.
struct VoiceBridge::Shared {
    std::atomic<uint64_t> run{0};     // a copy of run_, for the work queue
    std::atomic<bool> gone{false};    // the bridge is being destroyed
    std::atomic<uint64_t> played{0};  // the newest (token, pieces played) mark
    std::atomic<uint64_t> dropped{0}; // the newest token whose sound was dropped unheard
    std::shared_ptr<base::Signal> signal;
    // Pieces handed to the main thread and not yet done with, for the current run: the
    // work queue waits while there are kAhead of them, so that synthesis stays a bounded
    // distance ahead of playback.
    std::mutex mu;
    std::condition_variable cv;
    int pending = 0;

    // A completion of the players, on an audio thread (or the thread that stopped the
    // player): raises the mark and wakes the main thread; no lock, no allocation.
    void markPlayed(uint64_t token, size_t k) {
        const uint64_t mark = (token << kPieceBits) | (uint64_t(k + 1) & kPieceMask);
        uint64_t seen = played.load(std::memory_order_relaxed);
        while (seen < mark && !played.compare_exchange_weak(seen, mark, std::memory_order_acq_rel)) {
        }
        if (signal) signal->raise();
    }
    void markDropped(uint64_t token) {
        uint64_t seen = dropped.load(std::memory_order_relaxed);
        while (seen < token && !dropped.compare_exchange_weak(seen, token, std::memory_order_acq_rel)) {
        }
        if (signal) signal->raise();
    }
    platform::AudioPlayerNode::Outcome outcome(const std::shared_ptr<Shared>& self, uint64_t token, size_t k) {
        return [self, token, k](bool heard) {
            if (heard) self->markPlayed(token, k);
            else self->markDropped(token);
        };
    }
    // Work queue: waits for room for one more piece of this run; false once the run is over.
    bool waitForRoom(uint64_t token) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return gone || run.load() != token || pending < kAhead; });
        if (gone || run.load() != token) return false;
        ++pending;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mu);
            if (pending > 0) --pending;
        }
        cv.notify_all();
    }
    void newRun(uint64_t token) {
        {
            std::lock_guard lock(mu);
            run.store(token, std::memory_order_release);
            pending = 0;
        }
        cv.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mu);
            gone = true;
        }
        cv.notify_all();
    }
};

// ---------------------------------------------------------------------------------------
// Creation

VoiceBridge::VoiceBridge(const platform::Platform& platform) : VoiceBridge(platform, Setup{}) {}

VoiceBridge::VoiceBridge(const platform::Platform& platform, Setup setup)
    : platform_(platform), loop_(*platform.loop), setup_(std::move(setup)), shared_(std::make_shared<Shared>()) {
    hub_ = setup_.hub;
    if (!setup_.loadVoice) {
        setup_.loadVoice = [standard = LocalVoice::Setup::standard(platform)](const std::string& folder) {
            return LocalVoice::init(folder, standard);
        };
    }
    engine_ = platform_.audio ? platform_.audio->makeEngine() : nullptr;
    if (!engine_) engine_ = platform::AudioEngine::makeUnavailable();
    std::weak_ptr<int> alive = alive_;
    shared_->signal = loop_.makeSignal([this, alive] {
        if (alive.lock()) drainPlayed();
    });
    synth_ = platform.synthesizer;
    if (synth_) synth_->setDelegate(this);
    sysSignal_ = loop_.makeSignal([this, alive] {
        if (alive.lock()) sysPlayed();
    });
    startLoading();
}

VoiceBridge::~VoiceBridge() {
    shared_->end();  // the work queue stops at its next piece
    if (synth_) synth_->setDelegate(nullptr);
    alive_.reset();
    ownPlayer_->stop();
    if (hubWired_) hub().engine().detach(*hubPlayer_);
    if (hubSysFormat_) hub().engine().detach(*hubSysPlayer_);
}

AudioHub& VoiceBridge::hub() {
    if (!hub_) hub_ = &AudioHub::shared();
    return *hub_;
}

// The three voices load one after another on the work queue; each result reaches the
// main thread in load order.
void VoiceBridge::startLoading() {
    std::weak_ptr<int> alive = alive_;
    work_.async([this, alive, load = setup_.loadVoice, shared = shared_, loop = &loop_] {
        const char* folders[] = {"voice", "voice-en", "voice-intl"};
        for (int which = 0; which < 3; ++which) {
            std::shared_ptr<LocalVoice> voice;
            if (!shared->gone) voice = load(folders[which]);
            loop->post([this, alive, which, voice] {
                if (alive.lock()) loaded(which, voice);
            });
        }
    });
}

void VoiceBridge::loaded(int which, std::shared_ptr<LocalVoice> voice) {
    if (which == 0 || which == 1) {
        if (!voice) return;
        (which == 0 ? local_ : en_) = std::move(voice);
        sendVoices();
        return;
    }
    intlLoading_ = false;
    if (voice) {
        intl_ = std::move(voice);
        sendVoices();
    }
    if (waitingLine_) {
        auto message = std::move(*waitingLine_);
        waitingLine_.reset();
        if (loop_.now() - waitingSince_ < kParkLimit) speak(message);
    }
}

// ---------------------------------------------------------------------------------------
// The channel

void VoiceBridge::onMessage(const base::Json& body) {
    pages::PageStore::confirm();
    const auto cmd = base::command(body);
    if (!cmd) return;
    if (*cmd == "voices") {
        if (auto lang = base::text(body, "lang"); lang && !lang->empty()) lang_ = *lang;
        sendVoices();
    } else if (*cmd == "speak") {
        speak(body);
    } else if (*cmd == "stop") {
        stopAll();
    }
}

void VoiceBridge::sendVoices() {
    auto starts = [this](const char* prefix) { return lang_.rfind(prefix, 0) == 0; };
    base::Json list = base::Json::array();
    if (local_ && starts("zh"))
        list.push_back({{"id", "evra.local"}, {"name", local_->name()}, {"lang", "zh-CN"}, {"q", 3}});
    else if (en_ && starts("en"))
        list.push_back({{"id", "evra.intl"}, {"name", en_->name()}, {"lang", lang_}, {"q", 3}});
    else if (intlFits(lang_))
        list.push_back({{"id", "evra.intl"}, {"name", intl_->name()}, {"lang", lang_}, {"q", 3}});
    send({{"type", "voices"}, {"list", std::move(list)}});
}

void VoiceBridge::newRun() {
    ++run_;
    shared_->newRun(run_);
}

void VoiceBridge::stopAll() {
    if (synth_) synth_->stopSpeaking();
    newRun();
    writing_.clear();
    for (auto* player : {ownPlayer_.get(), hubPlayer_.get(), hubSysPlayer_.get()})
        if (player->isPlaying()) player->stop();
    if (!localID_.empty()) {
        send({{"type", "end"}, {"id", localID_}});
        localID_.clear();
    }
}

void VoiceBridge::send(const base::Json& event) {
    auto json = base::scriptJson(event, true);
    if (!json) return;
    std::weak_ptr<int> alive = alive_;
    loop_.post([this, alive, text = std::move(*json)] {
        if (alive.lock()) deliver(text);
    });
}

void VoiceBridge::deliver(const std::string& json) {
    if (auto web = webView_.lock()) web->evaluate("window.__ttsNative && window.__ttsNative.on(" + json + ")", nullptr);
}

// ---------------------------------------------------------------------------------------
// The local-voice pipeline

void VoiceBridge::speakRuns(const std::string& id, const std::vector<Piece>& runs, float speed) {
    // The runs are cut into pieces on the work queue, a block at a time; here only the
    // runs that give pieces at all are kept.
    std::vector<Piece> pieces;
    for (const auto& r : runs)
        if (hasLetterOrNumber(r.text)) pieces.push_back(r);
    if (pieces.empty() || !startEngine(kOutputRate)) {
        send({{"type", "end"}, {"id", id}});
        return;
    }
    newRun();
    const uint64_t token = run_;
    localID_ = id;
    segments_.clear();
    scheduled_ = finished_ = 0;
    allQueued_ = false;
    tail_.reset();
    skipping_ = false;
    // The pieces go to the player already at its engine's mixer rate, so that the main
    // thread does no resampling (the player only spreads them over the channels).
    auto& engine = viaHub_ ? hub().engine() : *engine_;
    const auto mixerRate = engine.mainMixerNode().outputFormat(0).sampleRate;
    const auto mixer = mixerRate > 0 ? platform::AudioFormat::standard(mixerRate, 1) : platform::AudioFormat{};
    work_.async([this, alive = std::weak_ptr<int>(alive_), shared = shared_, pieces = std::move(pieces), speed, token, mixer] {
        synthesize(pieces, speed, token, mixer, alive, shared);
    });
}

// On the work queue: reads nothing of the bridge but what it shares. Each piece is
// synthesised while the one before plays, and held at the voice's rate until there is
// room for it at the player.
void VoiceBridge::synthesize(const std::vector<Piece>& runs, float speed, uint64_t token, const platform::AudioFormat& mixer,
                             const std::weak_ptr<int>& alive, const std::shared_ptr<Shared>& shared) {
    const float limited = limitedSpeed(speed);
    const auto mono = platform::AudioFormat::standard(kOutputRate, 1);
    // The pieces of the runs in order, one ahead, so that the last is known as the last.
    size_t run = 0;
    std::optional<SentenceStream> stream;
    auto nextPiece = [&]() -> std::optional<Piece> {
        while (run < runs.size()) {
            if (!stream) stream.emplace(runs[run].text);
            if (auto s = stream->next()) {
                const Piece& r = runs[run];
                return Piece{r.voice, std::move(s->text), r.index + s->index, s->length, r.lang, r.emotion};
            }
            stream.reset();
            ++run;
        }
        return std::nullopt;
    };
    for (auto current = nextPiece(); current;) {
        if (shared->gone || shared->run.load(std::memory_order_acquire) != token) return;
        const Piece p = std::move(*current);
        current = nextPiece();
        const double rate = p.voice->sampleRate();
        auto trimmed = trimSilence(p.voice->synthesize(p.text, p.emotion, limited, p.lang), rate, kHead, kTail);
        if (!shared->waitForRoom(token)) return;
        // Held at the voice's rate; each part is resampled as it goes to the player.
        const std::vector<float> voiceSamples = std::move(trimmed.samples);
        const bool last = !current;
        const size_t total = resampledLength(voiceSamples.size(), rate, kOutputRate);
        auto hand = [&](std::shared_ptr<const platform::PcmBuffer> buffer, bool more) {
            loop_.post([this, alive, buffer = std::move(buffer), frames = total, index = p.index, length = p.length, token,
                        last, pad = trimmed.pad, more] {
                if (alive.lock()) enqueue(buffer, frames, index, length, token, last, pad, more);
            });
        };
        const auto frames = uint32_t(total);
        if (frames == 0) {
            hand(nullptr, false);
            continue;
        }
        // The head goes to the player first and plays while the rest is converted, in
        // parts small enough for the main thread to take at once.
        const bool convert = mixer.isValid() && !(mixer == mono);
        std::optional<platform::AudioConverter> converter;
        if (convert) converter.emplace(mono, mixer);
        const auto want = convert ? uint32_t(std::lround(double(frames) * mixer.sampleRate / kOutputRate)) : frames;
        uint32_t made = 0;
        std::vector<float> staged;
        auto part = [&](uint32_t from, uint32_t count, bool final) -> std::shared_ptr<platform::PcmBuffer> {
            // The last part is followed by zeros that push out the converter's look-ahead.
            staged.assign(count + (convert && final ? kFlushFrames : 0), 0.0f);
            resampleRange(voiceSamples, rate, kOutputRate, from, count, staged.data());
            const float* in = staged.data();
            if (!convert) return platform::PcmBuffer::mono(kOutputRate, in, count);
            const auto n = uint32_t(staged.size());
            auto out = platform::PcmBuffer::make(mixer, std::max<uint32_t>(1, converter->maxOutputFrames(n)));
            if (!out || !converter->processPlanar(&in, n, *out)) return nullptr;
            out->setFrameLength(std::min(out->frameLength(), want - std::min(want, made)));
            made += out->frameLength();
            return out;
        };
        uint32_t from = 0;
        uint32_t step = uint32_t(kFirstPart * kOutputRate);
        while (from < frames) {
            if (from > 0 && (shared->gone || shared->run.load(std::memory_order_acquire) != token)) return;
            const uint32_t count = std::min(step, frames - from);
            const bool more = from + count < frames;
            auto buffer = part(from, count, !more);
            from += count;
            if (!buffer || buffer->frameLength() == 0) {
                if (more) continue;
                buffer = nullptr;
            }
            hand(std::move(buffer), more);
            step = uint32_t(kPart * kOutputRate);
        }
    }
}

void VoiceBridge::enqueue(const std::shared_ptr<const platform::PcmBuffer>& buffer, size_t frames, int index, int length,
                          uint64_t token, bool last, double pad, bool more) {
    if (token != run_) return;
    auto& player = viaHub_ ? *hubPlayer_ : *ownPlayer_;
    auto shared = shared_;
    if (last && !more) allQueued_ = true;
    if (tail_) {
        // A later part of the piece whose head is scheduled: the piece ends with its last.
        const size_t k = *tail_;
        if (!more) tail_.reset();
        platform::AudioPlayerNode::Outcome done;
        if (!more) done = shared->outcome(shared, token, k);
        if (buffer && buffer->frameLength() > 0 && player.scheduleBuffer(buffer, std::move(done)))
            keepPlaying(player);
        else if (!more)
            shared->markPlayed(token, k);  // nothing more of it to hear
        return;
    }
    if (skipping_) {
        if (more) return;
        skipping_ = false;
        shared->release();
        if (allQueued_ && finished_ == scheduled_) finishLocal();
        return;
    }
    const size_t k = scheduled_;
    platform::AudioPlayerNode::Outcome done;
    if (!more) done = shared->outcome(shared, token, k);
    if (buffer && frames > 0 && player.scheduleBuffer(buffer, std::move(done))) {
        const double seconds = double(frames) / kOutputRate;
        segments_.push_back({index, length, std::max(seconds - pad, seconds * 0.5)});
        ++scheduled_;
        if (more) tail_ = k;
        if (!keepPlaying(player)) return;
        if (k == finished_) {
            if (k == 0) send({{"type", "start"}, {"id", localID_}});
            announce(k);
        }
        return;
    }
    if (more) {
        // Its head could not be scheduled: the piece is left out, and so are its other parts.
        skipping_ = true;
        return;
    }
    shared->release();
    if (allQueued_ && finished_ == scheduled_) finishLocal();
}

// Plays the player, starting its engine if needed. A player cannot play on an engine
// that does not run: the request then ends rather than wait for a stop that may never come.
bool VoiceBridge::keepPlaying(platform::AudioPlayerNode& player) {
    if (player.isPlaying()) return true;
    auto& engine = viaHub_ ? hub().engine() : *engine_;
    if (!engine.isRunning()) {
        if (viaHub_) {
            hub().start();
        } else {
            engine.prepare();
            engine.start();
        }
    }
    if (engine.isRunning() && player.play()) return true;
    newRun();
    player.stop();
    finishLocal();
    return false;
}

// Main thread: every piece up to the newest mark has been played back; sound dropped
// unheard (the engine stopped under the request) ends the request with no more "seg".
void VoiceBridge::drainPlayed() {
    const uint64_t mark = shared_->played.load(std::memory_order_acquire);
    if ((mark >> kPieceBits) == run_) {
        const size_t count = size_t(mark & kPieceMask);
        while (finished_ < count && finished_ < scheduled_) played(run_, finished_);
    }
    if (shared_->dropped.load(std::memory_order_acquire) == run_ && !localID_.empty()) {
        newRun();
        finishLocal();
    }
}

void VoiceBridge::played(uint64_t token, size_t k) {
    if (token != run_) return;
    finished_ = k + 1;
    shared_->release();
    if (k + 1 < scheduled_) announce(k + 1);
    else if (allQueued_) finishLocal();
}

void VoiceBridge::announce(size_t k) {
    if (k >= segments_.size() || localID_.empty()) return;
    const auto& s = segments_[k];
    send({{"type", "seg"}, {"id", localID_}, {"index", s.index}, {"length", s.length}, {"duration", s.duration}});
}

void VoiceBridge::finishLocal() {
    if (localID_.empty()) return;
    send({{"type", "end"}, {"id", localID_}});
    localID_.clear();
}

bool VoiceBridge::startEngine(double sampleRate) {
    const bool shared = viaHub_;
    auto& engine = shared ? hub().engine() : *engine_;
    auto& player = shared ? hubPlayer_ : ownPlayer_;
    bool& wired = shared ? hubWired_ : wired_;
    double& wiredRate = shared ? hubWiredRate_ : wiredRate_;
    if (!wired || wiredRate != sampleRate) {
        const auto format = platform::AudioFormat::standard(sampleRate, 1);
        if (!format.isValid()) return false;
        if (wired) engine.disconnectNodeOutput(*player);
        else engine.attach(player);
        if (!engine.connect(*player, engine.mainMixerNode(), format)) return false;
        wired = true;
        wiredRate = sampleRate;
    }
    if (shared) {
        if (!hub().start()) return false;
    } else if (!engine.isRunning()) {
        engine.prepare();
        if (engine.start()) return false;
    }
    attachCapture();
    return true;
}

void VoiceBridge::setCapture(CaptureSink sink) {
    for (platform::AudioEngine* engine : {engine_.get(), &hub().engine()})
        if (capturing_.count(engine)) engine->mainMixerNode().removeTap(0);
    capturing_.clear();
    captureSink_ = std::move(sink);
    attachCapture();
}

// Recordings that hear her voice tap an engine that has just started.
void VoiceBridge::attachCapture() {
    if (!captureSink_) return;
    for (platform::AudioEngine* engine : {engine_.get(), &hub().engine()}) {
        if (!engine->isRunning() || capturing_.count(engine)) continue;
        auto& mixer = engine->mainMixerNode();
        const auto format = mixer.outputFormat(0);
        if (!(format.sampleRate > 0) || format.channels == 0) continue;
        // Each tap keeps the sink of its day and never reads the bridge.
        bool tapped = mixer.installTap(0, 4096, format,
                                       [sink = captureSink_, engine](const platform::PcmBuffer& buffer,
                                                                     const platform::AudioTime& when) {
                                           sink(buffer, when, engine);
                                       });
        if (tapped) capturing_.insert(engine);
    }
}

}  // namespace wenmar::voice
