#include "platform/speech/linux/PocketSphinxEngine.h"

#include <pocketsphinx.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>

namespace wenmar::platform::linux_ {

namespace {
// pocketsphinx sets its log file, a global of the process, while it loads a decoder and
// closes it again when one is freed: two at once corrupted the heap.
std::mutex& loadMutex() {
    static std::mutex mu;
    return mu;
}
}  // namespace

struct PocketSphinxEngine::Decoder {
    explicit Decoder(ps_decoder_t* d) : ps(d) {}
    ~Decoder() {
        std::lock_guard lock(loadMutex());
        if (ps) ps_free(ps);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ps_decoder_t* ps = nullptr;
};

namespace {
// Releases the configuration on each way out of makeDecoder, including the early return when
// ps_init fails.
struct ConfigHandle {
    explicit ConfigHandle(cmd_ln_t* c) : config(c) {}
    ~ConfigHandle() {
        if (config) cmd_ln_free_r(config);
    }
    ConfigHandle(const ConfigHandle&) = delete;
    ConfigHandle& operator=(const ConfigHandle&) = delete;
    cmd_ln_t* config;
};
}  // namespace

// One utterance on a borrowed decoder, handed back when done.
struct Utterance final : UtteranceDecoder {
    Utterance(std::shared_ptr<PocketSphinxEngine> engine, std::unique_ptr<PocketSphinxEngine::Decoder> d)
        : engine(std::move(engine)), decoder(std::move(d)) {
        // If the start fails, accept does nothing, text and finish return an empty string, and the
        // destructor still hands the decoder back.
        started = ps_start_utt(decoder->ps) >= 0;
    }
    ~Utterance() override {
        // An utterance dropped before finish has to be ended here, or the next ps_start_utt on
        // this reused decoder would fail.
        if (started && !ended) ps_end_utt(decoder->ps);
        engine->giveBack(std::move(decoder));
    }
    void accept(const float* samples, size_t count) override {
        if (!started || ended) return;
        pcm.resize(count);
        // Clamping before scaling keeps the value within 16 bits: 0.5 becomes 16384, and 1.7
        // becomes 32767 instead of overflowing.
        for (size_t i = 0; i < count; ++i)
            pcm[i] = int16_t(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        ps_process_raw(decoder->ps, pcm.data(), pcm.size(), FALSE, FALSE);
    }
    std::string text() override {
        if (!started) return {};
        const char* hyp = ps_get_hyp(decoder->ps, nullptr);
        return hyp ? hyp : "";
    }
    std::string finish() override {
        if (!started) return {};
        if (!ended) {
            ps_end_utt(decoder->ps);
            ended = true;
        }
        const char* hyp = ps_get_hyp(decoder->ps, nullptr);
        return hyp ? hyp : "";
    }

    // Keeps the engine alive until the destructor has given the decoder back.
    std::shared_ptr<PocketSphinxEngine> engine;
    std::unique_ptr<PocketSphinxEngine::Decoder> decoder;
    std::vector<int16_t> pcm;
    bool started = false;
    bool ended = false;
};

namespace {
// A live session and its successor overlap by one decoder at most; more idle ones are
// only memory (25-30 MB each).
constexpr size_t kMostIdle = 2;
}  // namespace

PocketSphinxEngine::PocketSphinxEngine(std::filesystem::path modelFolder) : folder_(std::move(modelFolder)) {}
// Defaulted here, where Decoder is complete, because destroying idle_ needs its definition.
PocketSphinxEngine::~PocketSphinxEngine() = default;

std::filesystem::path PocketSphinxEngine::defaultModelFolder() {
    return "/usr/share/pocketsphinx/model/en-us";
}

bool PocketSphinxEngine::isInstalled() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(folder_ / "en-us" / "mdef", ec) &&
           std::filesystem::is_regular_file(folder_ / "en-us.lm.bin", ec) &&
           std::filesystem::is_regular_file(folder_ / "cmudict-en-us.dict", ec);
}

size_t PocketSphinxEngine::idleDecoders() {
    std::lock_guard lock(mu_);
    return idle_.size();
}

std::unique_ptr<UtteranceDecoder> PocketSphinxEngine::makeDecoder(std::string& error, const std::function<bool()>& cancelled) {
    std::unique_ptr<Decoder> d;
    {
        std::lock_guard lock(mu_);
        if (!idle_.empty()) {
            d = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!d) {
        if (!isInstalled()) {
            error = "没有找到语音识别模型";
            return nullptr;
        }
        const std::string hmm = (folder_ / "en-us").string();
        const std::string lm = (folder_ / "en-us.lm.bin").string();
        const std::string dict = (folder_ / "cmudict-en-us.dict").string();
        std::lock_guard load(loadMutex());
        if (cancelled && cancelled()) return nullptr;
        {
            // One may have come back while this waited for the loader.
            std::lock_guard lock(mu_);
            if (!idle_.empty()) {
                d = std::move(idle_.back());
                idle_.pop_back();
                return std::make_unique<Utterance>(shared_from_this(), std::move(d));
            }
        }
        ConfigHandle config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                        dict.c_str(), "-samprate", "16000", "-logfn", "/dev/null", nullptr));
        if (!config.config) {
            error = "语音识别模型打不开";
            return nullptr;
        }
        ps_decoder_t* ps = ps_init(config.config);
        if (!ps) {
            error = "语音识别模型打不开";
            return nullptr;
        }
        d = std::make_unique<Decoder>(ps);
    }
    return std::make_unique<Utterance>(shared_from_this(), std::move(d));
}

void PocketSphinxEngine::giveBack(std::unique_ptr<Decoder> d) {
    if (!d) return;
    {
        std::lock_guard lock(mu_);
        if (idle_.size() < kMostIdle) idle_.push_back(std::move(d));
    }
    d.reset();  // a surplus one is freed outside the lock
    // A decoder's tens of megabytes, and its utterance's search, were taken on a task's
    // thread, in that thread's arena: give what is free back rather than keep it for good.
    malloc_trim(0);
}

}  // namespace wenmar::platform::linux_
