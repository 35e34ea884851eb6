// System voices: the best female voice for a language, spoken directly by the system
// synthesizer, or rendered by it and played through the shared engine while echo
// cancellation is on.
#include "platform/audio/AudioConverter.h"
#include "voice/AudioHub.h"
#include "voice/LanguageRuns.h"
#include "voice/VoiceBridge.h"

#include <algorithm>

namespace wenmar::voice {
namespace {

constexpr double kLastBufferWait = 0.3;  // seconds after the synthesizer finishes
// A played-back mark packs the run token above the count of played buffers.
constexpr int kCountBits = 24;
constexpr uint64_t kCountMask = (uint64_t(1) << kCountBits) - 1;

// Lower is better, so an ascending sort puts the best quality first.
int rank(platform::VoiceQuality q) {
    return q == platform::VoiceQuality::Premium ? 0 : q == platform::VoiceQuality::Enhanced ? 1 : 2;
}

}  // namespace

std::optional<platform::SpeechVoice> VoiceBridge::femaleSystemVoice(const std::string& tag) const {
    if (!synth_) return std::nullopt;
    const std::string primary = primarySubtag(tag);
    std::vector<platform::SpeechVoice> candidates;
    for (auto& v : synth_->voices())
        if (v.gender == platform::VoiceGender::Female && v.language.rfind(primary, 0) == 0) candidates.push_back(v);
    // An exact tag beats quality: for en-GB, a plain en-GB voice wins over a premium en-US one.
    // Without an exact match the other regions stay in the running.
    if (std::any_of(candidates.begin(), candidates.end(), [&](const auto& v) { return v.language == tag; }))
        std::erase_if(candidates, [&](const auto& v) { return v.language != tag; });
    // Stable, so voices of equal quality keep the order in which the synthesizer lists them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return rank(a.quality) < rank(b.quality); });
    if (candidates.empty()) return std::nullopt;
    return candidates.front();
}

// Needs synth_ to be set, because the default rate and its limits are read from it.
std::shared_ptr<platform::SpeechUtterance> VoiceBridge::makeUtterance(const std::string& text,
                                                                       const platform::SpeechVoice& voice, float rate,
                                                                       double pitch) const {
    auto u = std::make_shared<platform::SpeechUtterance>();
    u->text = text;
    u->voice = voice;
    float r = rate * synth_->defaultRate();
    if (r < synth_->minimumRate()) r = synth_->minimumRate();
    // Written as a negated comparison so that a NaN rate, which passes the minimum test, ends at
    // the maximum.
    if (!(r < synth_->maximumRate())) r = synth_->maximumRate();
    u->rate = r;
    u->pitchMultiplier = float(std::clamp(pitch, 0.5, 2.0));
    return u;
}

// The new run token makes callbacks of earlier requests stale. localID_ is set before the engine
// starts, so that a failed start can still send the "end" event.
void VoiceBridge::speakSystemViaHub(std::shared_ptr<const platform::SpeechUtterance> utterance, const std::string& id) {
    newRun();
    const uint64_t token = run_;
    localID_ = id;
    sysScheduled_ = sysDone_ = 0;
    sysAllQueued_ = sysStarted_ = false;
    writing_[utterance.get()] = token;
    if (!hub().start()) {
        finishLocal();
        return;
    }
    synth_->write(std::move(utterance), [this, alive = std::weak_ptr<int>(alive_), loop = &loop_,
                                         token](std::shared_ptr<platform::PcmBuffer> buffer) {
        // Buffers are handled on the loop, where the run state lives. The alive check must come
        // before run_ is read, since the bridge may be gone by then.
        loop->post([this, alive, token, buffer = std::move(buffer)] {
            if (!alive.lock() || token != run_) return;
            if (buffer && buffer->frameLength() > 0) {
                scheduleSystem(buffer, token);
                return;
            }
            // A null or empty buffer marks the end of rendering. If everything scheduled has
            // already played, or nothing was scheduled, the request ends here; otherwise sysPlayed
            // ends it.
            sysAllQueued_ = true;
            if (sysDone_ == sysScheduled_) finishLocal();
        });
    });
}

std::shared_ptr<platform::PcmBuffer> VoiceBridge::floatBuffer(const std::shared_ptr<platform::PcmBuffer>& buffer) {
    if (!buffer) return nullptr;
    if (buffer->format().isFloat()) return buffer;
    const auto& f = buffer->format();
    return platform::AudioConverter::convert(*buffer, platform::AudioFormat::standard(f.sampleRate, f.channels));
}

void VoiceBridge::scheduleSystem(const std::shared_ptr<platform::PcmBuffer>& buffer, uint64_t token) {
    auto samples = floatBuffer(buffer);
    if (!samples) return;
    auto& engine = hub().engine();
    // hubSysFormat_ also records that the player is attached: the first buffer attaches it, and a
    // later change of format only reconnects it.
    if (!hubSysFormat_ || *hubSysFormat_ != samples->format()) {
        if (hubSysFormat_) engine.disconnectNodeOutput(*hubSysPlayer_);
        else engine.attach(hubSysPlayer_);
        engine.connect(*hubSysPlayer_, engine.mainMixerNode(), samples->format());
        hubSysFormat_ = samples->format();
    }
    const uint64_t k = uint64_t(sysScheduled_);
    // The completion holds its own references to the mark and the signal, so it never reads the
    // bridge.
    auto mark = sysPlayedMark_;
    auto signal = sysSignal_;
    const bool scheduled = hubSysPlayer_->scheduleBuffer(samples, [mark, signal, token, k] {
        // An audio thread: raise the mark and wake the main thread, no lock, no allocation.
        const uint64_t m = (token << kCountBits) | ((k + 1) & kCountMask);
        uint64_t seen = mark->load(std::memory_order_relaxed);
        // The mark only grows, so completions out of order cannot lower it and a newer run
        // outranks an older one. The second buffer (k = 1) of token 5 gives 5 * 2^24 + 2 =
        // 83886082.
        while (seen < m && !mark->compare_exchange_weak(seen, m, std::memory_order_acq_rel)) {
        }
        if (signal) signal->raise();
    });
    // A buffer the player refuses is not counted: the request must not wait for it.
    if (!scheduled) return;
    ++sysScheduled_;
    if (!hubSysPlayer_->isPlaying()) {
        if (!engine.isRunning()) hub().start();
        // The engine stopped (echo cancellation switched) and does not start again: the
        // request ends rather than wait for buffers that cannot play.
        if (!engine.isRunning() || !hubSysPlayer_->play()) {
            // The token changes before the stop, so that marks raised by stopping and buffers
            // still on their way are ignored.
            newRun();
            hubSysPlayer_->stop();
            finishLocal();
            return;
        }
    }
    if (!sysStarted_) {
        sysStarted_ = true;
        send({{"type", "start"}, {"id", localID_}});
    }
}

// Main thread: every buffer up to the newest mark has been played back.
void VoiceBridge::sysPlayed() {
    const uint64_t m = sysPlayedMark_->load(std::memory_order_acquire);
    // The shift left only the low 40 bits of the token in the mark, so run_ is cut to the same 40
    // bits.
    if ((m >> kCountBits) != (run_ & (~uint64_t(0) >> kCountBits))) return;
    const int count = int(m & kCountMask);
    if (count <= sysDone_) return;
    // One wake-up may stand for several buffers: with one done and a mark of 3, the count goes
    // straight to 3.
    sysDone_ = std::min(count, sysScheduled_);
    if (sysAllQueued_ && sysDone_ == sysScheduled_) finishLocal();
}

void VoiceBridge::didStart(const platform::SpeechUtterance& utterance) {
    // An utterance that is not in ids_ sends nothing here; one rendered for the shared engine gets
    // its "start" from scheduleSystem.
    if (auto it = ids_.find(&utterance); it != ids_.end()) send({{"type", "start"}, {"id", it->second}});
}

void VoiceBridge::willSpeakRange(const platform::SpeechUtterance& utterance, platform::TextRange range) {
    if (auto it = ids_.find(&utterance); it != ids_.end())
        send({{"type", "word"}, {"id", it->second}, {"index", range.location}});
}

void VoiceBridge::finish(const platform::SpeechUtterance& utterance) {
    if (auto it = ids_.find(&utterance); it != ids_.end()) {
        // Copied because erasing the entry destroys the string it refers to.
        const std::string id = it->second;
        ids_.erase(it);
        send({{"type", "end"}, {"id", id}});
    }
    if (auto it = writing_.find(&utterance); it != writing_.end()) {
        const uint64_t token = it->second;
        writing_.erase(it);
        // The last buffers may still be waiting on the loop when the synthesizer reports its end,
        // so the queue is closed only after a delay. This also ends a request whose closing empty
        // buffer never comes.
        loop_.after(kLastBufferWait, [this, alive = std::weak_ptr<int>(alive_), token] {
            // If the empty buffer came first, sysAllQueued_ is already set and there is nothing
            // left to close.
            if (!alive.lock() || token != run_ || sysAllQueued_) return;
            sysAllQueued_ = true;
            if (sysDone_ == sysScheduled_) finishLocal();
        });
    }
}

}  // namespace wenmar::voice
