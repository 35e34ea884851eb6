#include "platform/speech/linux/EspeakSynthesizer.h"

#include "base/Loop.h"
#include "base/SerialQueue.h"
#include "platform/audio/AudioConverter.h"
#include "platform/speech/linux/DirectOutput.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace wenmar::platform::linux_ {

// Shared by the main loop and espeak-ng's thread. Once the job is queued only cancelled changes,
// which is why it alone is atomic.
struct EspeakSynthesizer::Job {
    std::shared_ptr<const SpeechUtterance> utterance;
    BufferCallback callback;  // none: spoken directly
    std::atomic<bool> cancelled{false};
};

namespace {

constexpr const char* kFemaleVariant = "f3";
constexpr const char* kMbrolaFolder = "/usr/share/mbrola";

// espeak-ng keeps its state in the process and is not re-entrant: one thread of the
// process owns it, from its start to the end of the process.
class Espeak {
public:
    static Espeak& instance() {
        static Espeak* e = new Espeak();  // lives as long as the process
        return *e;
    }

    base::SerialQueue queue{"wenmar.espeak"};

    // On the queue: starts espeak-ng once; false when it cannot start.
    bool ready() {
        // A failed start is not tried again: rate_ stays 0 and later calls return false at once.
        if (tried_) return rate_ > 0;
        tried_ = true;
        // Synchronous output makes espeak_Synth() return only after its last callback, which run()
        // relies on when it lends its local variables to the sink. The last flag keeps a missing
        // data folder from ending the process.
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate > 0) {
            espeak_SetSynthCallback(&Espeak::callback);
            listVoices();
            rate_.store(rate);
        }
        // Set last, and after a failure too: other threads read the voice list without a lock once
        // they see it, so the list must be complete by then.
        started_.store(true);
        return rate > 0;
    }
    // ready() has run (any thread); the voice list is then fixed.
    bool started() const { return started_.load(); }
    int rate() const { return rate_.load(); }
    // Loading a voice reads its files: only when it changes.
    bool useVoice(const std::string& name) {
        if (name == voice_) return true;
        // Forgotten before the attempt, so after a failed load the next request loads its voice
        // again, even if it is the one used before.
        voice_.clear();
        if (espeak_SetVoiceByName(name.c_str()) != EE_OK) return false;
        voice_ = name;
        return true;
    }
    const std::vector<SpeechVoice>& voices() const { return voices_; }

    // What the synthesis callback hands its audio and events to; false stops synthesis.
    std::function<bool(const short*, int, const espeak_EVENT*)> sink;

private:
    // espeak-ng goes on for 0 and stops for 1, the reverse of the sink's answer. With no sink set
    // the samples are dropped and synthesis goes on.
    static int callback(short* wav, int samples, espeak_EVENT* events) {
        auto& e = instance();
        return e.sink && !e.sink(wav, samples, events) ? 1 : 0;
    }

    static std::string firstLanguage(const espeak_VOICE* v) {
        // A list of (priority byte, name) pairs; the first is the voice's own.
        if (!v->languages || !v->languages[0]) return {};
        // Skips the priority byte: the bytes 5, 'e', 'n', 0 give "en".
        return std::string(v->languages + 1);
    }

    void add(const espeak_VOICE* v, VoiceQuality quality) {
        const std::string lang = firstLanguage(v);
        // Variants only alter another voice and cannot speak for a language by themselves, so they
        // are left out, as are entries that lack a language or an identifier.
        if (lang.empty() || lang == "variant" || !v->identifier) return;
        const std::string name = v->name ? v->name : v->identifier;
        const VoiceGender gender = v->gender == 2 ? VoiceGender::Female
                                   : v->gender == 1 ? VoiceGender::Male
                                                    : VoiceGender::Unspecified;
        voices_.push_back({v->identifier, name, EspeakSynthesizer::languageTag(lang), gender, quality});
    }

    void listVoices() {
        const espeak_VOICE** all = espeak_ListVoices(nullptr);
        for (int i = 0; all && all[i]; ++i) {
            const size_t before = voices_.size();
            add(all[i], VoiceQuality::Default);
            // add() may have refused the entry; without this test the voice before it would get a
            // second female copy.
            if (voices_.size() == before) continue;
            SpeechVoice female = voices_.back();
            // espeak-ng reads "voice+variant" as one name, so this identifier can go to useVoice()
            // as it stands.
            female.identifier += std::string("+") + kFemaleVariant;
            female.name += " female";
            female.gender = VoiceGender::Female;
            voices_.push_back(female);
        }
        // MBROLA voices, where their database is installed.
        espeak_VOICE spec{};
        spec.languages = "mb";
        const espeak_VOICE** mb = espeak_ListVoices(&spec);
        for (int i = 0; mb && mb[i]; ++i) {
            const std::string id = mb[i]->identifier ? mb[i]->identifier : "";
            const auto slash = id.rfind("mb-");
            if (slash == std::string::npos) continue;
            // Finds the database name: "mb/mb-de4-en" leaves "de4-en", then "de4", and the voice
            // is listed only if /usr/share/mbrola/de4/de4 exists. An error during that check
            // counts as absent and does not throw.
            std::string db = id.substr(slash + 3);
            db = db.substr(0, db.find('-'));
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::path(kMbrolaFolder) / db / db, ec)) add(mb[i], VoiceQuality::Enhanced);
        }
    }

    bool tried_ = false;
    std::atomic<bool> started_{false};
    std::atomic<int> rate_{0};
    std::string voice_;
    std::vector<SpeechVoice> voices_;
};

// UTF-16 offset of each code point of a UTF-8 text, and the total at the end.
std::vector<int> utf16Offsets(const std::string& text) {
    std::vector<int> out;
    int units = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length. A byte that cannot lead counts as one character, so the
        // loop moves on even in malformed text.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        out.push_back(units);
        // Code points of four bytes need a surrogate pair: "aé😀" gives the offsets 0, 1, 2 and the
        // total 4.
        units += len == 4 ? 2 : 1;
        i += len;
    }
    out.push_back(units);
    return out;
}

// The code points of a UTF-8 text (a malformed byte counts as one).
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool isSpace(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Joins the code point before it into one emoji (joiner, variation selector, skin tone, tag, keycap).
bool extendsEmoji(char32_t c) {
    return c == 0x200D || c == 0xFE0E || c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
           c == 0x20E3;
}

// The code point (from 0) a word event belongs to. espeak-ng reads an emoji as words and
// places the later ones on the white space after it: they go back to the emoji's start.
int wordStart(const std::vector<char32_t>& cps, int at) {
    const int n = int(cps.size());
    if (at < 0 || at >= n || !isSpace(cps[size_t(at)])) return at;
    int i = at;
    while (i > 0 && isSpace(cps[size_t(i)])) --i;
    if (isSpace(cps[size_t(i)])) {
        // White space at the start: the first character after it.
        while (i < n && isSpace(cps[size_t(i)])) ++i;
        return i < n ? i : at;
    }
    while (i > 0 && (extendsEmoji(cps[size_t(i)]) || cps[size_t(i - 1)] == 0x200D)) --i;
    return i;
}

// Code points of the emoji that begins there.
int emojiLength(const std::vector<char32_t>& cps, int start) {
    int len = 1;
    while (size_t(start + len) < cps.size() && (extendsEmoji(cps[size_t(start + len)]) || cps[size_t(start + len - 1)] == 0x200D))
        ++len;
    return len;
}

// A range of code points (from 0) in UTF-16 units.
TextRange rangeOf(const std::vector<int>& offsets, int from, int length) {
    const int last = int(offsets.size()) - 1;
    from = std::clamp(from, 0, last);
    const int to = std::clamp(from + std::max(length, 1), from, last);
    return {offsets[size_t(from)], offsets[size_t(to)] - offsets[size_t(from)]};
}

}  // namespace

EspeakSynthesizer::EspeakSynthesizer(base::Loop& loop, std::function<std::unique_ptr<AudioDevice>()> makeOutput)
    : loop_(loop), output_(std::make_unique<DirectOutput>(makeOutput ? makeOutput() : nullptr)) {
    // Called on espeak-ng's thread from inside append(), while opening belongs to the main thread,
    // hence the post. The weak pointer expires with this object, so a task that is still in the
    // loop by then does nothing.
    output_->setWantsOpen([this, weak = std::weak_ptr<int>(alive_)] {
        loop_.post([this, weak] {
            if (!weak.expired()) openOutput();
        });
    });
}

EspeakSynthesizer::~EspeakSynthesizer() {
    // The order matters. Without a delegate the stop is not reported; stopSpeaking() cancels the
    // job and wakes its append(); only then can the wait for the queue end. That wait is needed
    // because queued jobs hold a plain pointer to this object.
    delegate_ = nullptr;
    stopSpeaking();
    // The job in hand ends at its next block (cancelled, and its output woken).
    Espeak::instance().queue.sync([] {});
    output_->close();
    if (dueTimer_) dueTimer_->invalidate();
}

int EspeakSynthesizer::sampleRate() {
    auto& e = Espeak::instance();
    // Only callers that come before the start has finished wait for the queue. The result is 0
    // when espeak-ng cannot start.
    if (!e.started()) e.queue.sync([&] { e.ready(); });
    return e.rate();
}

std::vector<SpeechVoice> EspeakSynthesizer::voices() const {
    // Only the start waits for espeak-ng's thread; the list never changes after it.
    auto& e = Espeak::instance();
    if (!e.started()) e.queue.sync([&] { e.ready(); });
    return e.rate() > 0 ? e.voices() : std::vector<SpeechVoice>{};
}

// Rates are espeak-ng's words per minute, and run() passes them on without scaling.
float EspeakSynthesizer::defaultRate() const { return espeakRATE_NORMAL; }
float EspeakSynthesizer::minimumRate() const { return espeakRATE_MINIMUM; }
float EspeakSynthesizer::maximumRate() const { return espeakRATE_MAXIMUM; }

std::string EspeakSynthesizer::languageTag(const std::string& lang) {
    // Mandarin and Cantonese get the tags of their usual regions, whatever subtags follow:
    // "cmn-latn-pinyin" becomes "zh-CN".
    if (lang == "cmn" || lang.rfind("cmn-", 0) == 0) return "zh-CN";
    if (lang == "yue" || lang.rfind("yue-", 0) == 0) return "zh-HK";
    std::string out;
    bool privateUse = false;
    size_t start = 0;
    for (int n = 0; start <= lang.size(); ++n) {
        const size_t dash = lang.find('-', start);
        std::string piece = lang.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        for (auto& ch : piece) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // From "x" on the pieces are private and stay in lower case. Before it, two letters are a
        // region and four a script: "zh-hant-tw" becomes "zh-Hant-TW", while "en-gb-x-rp" becomes
        // "en-GB-x-rp".
        if (piece == "x") privateUse = true;
        if (n > 0 && !privateUse) {
            if (piece.size() == 2) {
                for (auto& ch : piece) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            } else if (piece.size() == 4) {
                piece[0] = char(std::toupper(static_cast<unsigned char>(piece[0])));
            }
        }
        out += (n > 0 ? "-" : "") + piece;
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return out;
}

void EspeakSynthesizer::speak(std::shared_ptr<const SpeechUtterance> utterance) {
    if (!utterance) return;
    auto job = std::make_shared<Job>();
    job->utterance = std::move(utterance);
    waiting_.push_back(std::move(job));
    pump();
}

void EspeakSynthesizer::write(std::shared_ptr<const SpeechUtterance> utterance, BufferCallback callback) {
    if (!utterance) return;
    auto job = std::make_shared<Job>();
    job->utterance = std::move(utterance);
    // run() takes a job without a callback for direct speech, so an empty one is replaced by a
    // function that does nothing; otherwise the text would be played aloud.
    job->callback = callback ? std::move(callback) : [](std::shared_ptr<PcmBuffer>) {};
    waiting_.push_back(std::move(job));
    pump();
}

void EspeakSynthesizer::stopSpeaking() {
    std::vector<std::shared_ptr<Job>> gone;
    // The active job goes first, so cancellations are reported in the order the utterances were
    // given. Emptying active_ also makes ended() and the pending marks ignore this job.
    if (active_) gone.push_back(std::move(active_));
    for (auto& j : waiting_) gone.push_back(std::move(j));
    active_.reset();
    waiting_.clear();
    // Moves the epoch on: a waiting append() returns false, and samples or marks the stopped job
    // still sends are refused.
    output_->clear();
    for (auto& j : gone) {
        j->cancelled = true;
        cancelLater(j);
    }
    pump();
}

void EspeakSynthesizer::cancelLater(const std::shared_ptr<Job>& job) {
    // Posted, so the delegate is told from the loop and not from inside stopSpeaking(). The
    // captured job keeps the utterance alive until then.
    loop_.post([this, weak = std::weak_ptr<int>(alive_), job] {
        if (weak.expired()) return;
        if (delegate_) delegate_->didCancel(*job->utterance);
    });
}

void EspeakSynthesizer::pump() {
    while (!active_ && !waiting_.empty()) {
        auto job = waiting_.front();
        waiting_.pop_front();
        // Read here and not in run(): if the job is stopped while it waits in the queue, its epoch
        // is already old when it starts and its output is refused.
        const uint64_t epoch = output_->epoch();
        active_ = job;
        Espeak::instance().queue.async([this, job, epoch] { run(job, epoch); });
    }
    // The stream is open only while there is speech.
    if (!active_ && output_->isOpen()) output_->close();
}

void EspeakSynthesizer::openOutput() {
    // The request came through the loop and may be out of date: the stream may be open by now, the
    // job stopped, or a rendering job active, which needs no stream.
    if (output_->isOpen() || !active_ || active_->callback) return;
    auto weak = std::weak_ptr<int>(alive_);
    const auto err = output_->open([this, weak] {
        loop_.post([this, weak] {
            if (weak.expired()) return;
            // The failed stream is closed in any case, but only direct speech is stopped for it;
            // an active rendering goes on.
            output_->close();
            if (active_ && !active_->callback) stopSpeaking();
        });
    });
    // A stream that cannot open counts as a cancellation: the utterance still ends.
    if (err) stopSpeaking();
}

// Marks come in order from the device's thread; they are told in that order, each when
// its sample is heard.
void EspeakSynthesizer::at(double heardAt, std::function<void()> fn) {
    // Moves the mark from the device's thread to the loop, the only place where due_ and its timer
    // are touched, so they need no lock.
    loop_.post([this, weak = std::weak_ptr<int>(alive_), heardAt, fn = std::move(fn)]() mutable {
        if (weak.expired()) return;
        due_.emplace_back(heardAt, std::move(fn));
        runDue();
    });
}

void EspeakSynthesizer::runDue() {
    // Marks due within a millisecond run now instead of waiting for a tiny timer. At time 10.000 a
    // mark for 10.0005 is told at once, one for 10.020 after about 20 ms. Stopping does not empty
    // due_; the functions themselves check that their job is still active.
    while (!due_.empty() && due_.front().first - loop_.now() <= 0.001) {
        auto fn = std::move(due_.front().second);
        due_.pop_front();
        fn();
    }
    // One timer is enough: it is set for the front mark, and when it fires this method tells what
    // is due and sets the next.
    if (due_.empty() || dueTimer_) return;
    dueTimer_ = loop_.after(due_.front().first - loop_.now(), [this, weak = std::weak_ptr<int>(alive_)] {
        if (weak.expired()) return;
        dueTimer_.reset();
        runDue();
    });
}

void EspeakSynthesizer::ended(const std::shared_ptr<Job>& job, bool cancelled) {
    if (job != active_) return;  // stopped: its cancellation went out already
    // Cleared before the delegate is told, so a speak() made from its callback can start at once;
    // the pump() below then finds that job active and leaves it alone.
    active_.reset();
    if (delegate_) {
        if (cancelled) delegate_->didCancel(*job->utterance);
        else delegate_->didFinish(*job->utterance);
    }
    pump();
}

// On espeak-ng's thread.
void EspeakSynthesizer::run(std::shared_ptr<Job> job, uint64_t epoch) {
    auto& e = Espeak::instance();
    auto weak = std::weak_ptr<int>(alive_);
    auto post = [this, weak](std::function<void()> fn) {
        loop_.post([weak, fn = std::move(fn)] {
            if (!weak.expired()) fn();
        });
    };
    const SpeechUtterance& u = *job->utterance;
    const std::string voice = u.voice ? u.voice->identifier : "en";
    if (job->cancelled || !e.ready() || !e.useVoice(voice)) {
        post([this, job] { ended(job, true); });
        return;
    }
    espeak_SetParameter(espeakRATE, int(std::lround(std::clamp<float>(u.rate, espeakRATE_MINIMUM, espeakRATE_MAXIMUM))), 0);
    espeak_SetParameter(espeakPITCH, int(std::lround(std::clamp(50.0f * u.pitchMultiplier, 0.0f, 100.0f))), 0);

    const bool direct = !job->callback;
    const AudioFormat synthFormat{double(e.rate()), 1, SampleType::Int16, true};
    const std::vector<int> offsets = direct ? utf16Offsets(u.text) : std::vector<int>{};
    const std::vector<char32_t> cps = direct ? codePoints(u.text) : std::vector<char32_t>{};
    std::unique_ptr<AudioConverter> converter;
    std::shared_ptr<PcmBuffer> converted;
    const double outRate = direct ? output_->format().sampleRate : 0;
    if (direct) converter = std::make_unique<AudioConverter>(synthFormat, output_->format());
    bool started = false;
    // This thread alone appends: the utterance's first frame goes where the output ends now.
    const int64_t origin = direct ? output_->end() : 0;

    auto mark = [&](int64_t position, std::function<void()> fn) {
        output_->mark(position, [this, fn = std::move(fn)](double heardAt) { at(heardAt, fn); }, epoch);
    };
    if (!direct)
        post([this, job] {
            if (job == active_ && delegate_) delegate_->didStart(*job->utterance);
        });
    e.sink = [&](const short* wav, int samples, const espeak_EVENT* events) -> bool {
        if (job->cancelled) return false;
        if (!direct) {
            if (wav && samples > 0) {
                auto buffer = PcmBuffer::make(synthFormat, uint32_t(samples));
                if (!buffer) return true;
                std::memcpy(buffer->int16Channel(0), wav, size_t(samples) * sizeof(short));
                buffer->setFrameLength(uint32_t(samples));
                job->callback(std::move(buffer));
            }
            return true;
        }
        if (wav && samples > 0) {
            PcmBuffer in(synthFormat, uint32_t(samples));
            std::memcpy(in.int16Channel(0), wav, size_t(samples) * sizeof(short));
            in.setFrameLength(uint32_t(samples));
            const uint32_t room = converter->maxOutputFrames(uint32_t(samples));
            if (!converted || converted->frameCapacity() < room) converted = PcmBuffer::make(output_->format(), room);
            converted->setFrameLength(0);
            if (converter->process(in, *converted) && converted->frameLength() > 0) {
                const bool first = !started;
                if (!output_->append(converted->floatChannel(0), converted->frameLength(), epoch)) return false;
                if (first) {
                    started = true;
                    mark(origin, [this, job] {
                        if (job == active_ && delegate_) delegate_->didStart(*job->utterance);
                    });
                }
            }
        }
        for (const espeak_EVENT* ev = events; ev && ev->type != espeakEVENT_LIST_TERMINATED; ++ev) {
            // Position 0 is no character of the text (seen at the end of some sentences).
            if (ev->type != espeakEVENT_WORD || ev->text_position < 1) continue;
            const int place = ev->text_position - 1;
            const int start = wordStart(cps, place);
            const TextRange range = rangeOf(offsets, start, start == place ? ev->length : emojiLength(cps, start));
            const int64_t at = origin + std::llround(double(ev->audio_position) * outRate / 1000.0);
            mark(at, [this, job, range] {
                if (job == active_ && delegate_) delegate_->willSpeakRange(*job->utterance, range);
            });
        }
        return true;
    };
    unsigned int id = 0;
    const espeak_ERROR err = espeak_Synth(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0,
                                          espeakCHARS_UTF8, &id, nullptr);
    e.sink = nullptr;
    if (job->cancelled || err != EE_OK) {
        post([this, job] { ended(job, true); });
        return;
    }
    if (!direct) {
        auto closing = PcmBuffer::make(synthFormat, 1);
        closing->setFrameLength(0);
        job->callback(std::move(closing));
        post([this, job] { ended(job, false); });
        return;
    }
    if (!started) {
        // Nothing to hear: no stream is needed.
        post([this, job] {
            if (job != active_) return;
            if (delegate_) delegate_->didStart(*job->utterance);
            ended(job, false);
        });
        return;
    }
    // The end is told when the last frame has been heard.
    mark(output_->end(), [this, job] { ended(job, false); });
}

}  // namespace wenmar::platform::linux_
