/*
 * Wraps one sherpa-onnx offline TTS engine in an owning handle. An EngineConfig is copied field by
 * field into the library's C struct, the engine made from it is kept as tts_, and generate runs
 * texts through it and returns plain float samples. A null tts_ means "no engine": the queries
 * then answer 0 and generate returns an empty vector, so callers see failures as empty results,
 * not exceptions.
 */
#include "voice/sherpa/OfflineTts.h"

#include "voice/sherpa/TtsApi.h"

#include <cstring>
#include <memory>
#include <utility>

namespace wenmar::voice::sherpa {
namespace {

// Empty texts reach the library as null pointers: unset, as its own examples do.
const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The library allocated the audio, so the library must free it; unique_ptr skips this call for a
// null pointer.
struct AudioDeleter {
    void operator()(const SherpaOnnxGeneratedAudio* a) const { ttsLibrary()->destroyGeneratedAudio(a); }
};

}  // namespace

OfflineTts::~OfflineTts() {
    if (tts_) ttsLibrary()->destroyOfflineTts(tts_);
}

// Nulling the source leaves one owner, so the engine is destroyed once.
OfflineTts::OfflineTts(OfflineTts&& other) noexcept : tts_(std::exchange(other.tts_, nullptr)) {}

OfflineTts& OfflineTts::operator=(OfflineTts&& other) noexcept {
    // Without this check a self-move would destroy the engine and then keep its dangling handle.
    if (this != &other) {
        if (tts_) ttsLibrary()->destroyOfflineTts(tts_);
        tts_ = std::exchange(other.tts_, nullptr);
    }
    return *this;
}

OfflineTts OfflineTts::create(const EngineConfig& c) {
    const TtsLibrary* lib = ttsLibrary();
    if (!lib) return {};
    SherpaOnnxOfflineTtsConfig config;
    // Only one model family is filled in below; zeroing keeps the other family's paths null.
    std::memset(&config, 0, sizeof config);
    auto& m = config.model;
    m.num_threads = c.threads;
    m.debug = c.debug ? 1 : 0;
    m.provider = orNull(c.provider);
    if (c.kind == EngineConfig::Kind::Matcha) {
        m.matcha.acoustic_model = orNull(c.acousticModel);
        m.matcha.vocoder = orNull(c.vocoder);
        m.matcha.lexicon = orNull(c.lexicon);
        m.matcha.tokens = orNull(c.tokens);
        m.matcha.data_dir = orNull(c.dataDir);
        m.matcha.dict_dir = orNull(c.dictDir);
        m.matcha.noise_scale = c.noiseScale;
        m.matcha.length_scale = c.lengthScale;
    } else {
        m.supertonic.duration_predictor = orNull(c.durationPredictor);
        m.supertonic.text_encoder = orNull(c.textEncoder);
        m.supertonic.vector_estimator = orNull(c.vectorEstimator);
        m.supertonic.vocoder = orNull(c.supertonicVocoder);
        m.supertonic.tts_json = orNull(c.ttsJson);
        m.supertonic.unicode_indexer = orNull(c.unicodeIndexer);
        m.supertonic.voice_style = orNull(c.voiceStyle);
    }
    config.rule_fsts = orNull(c.ruleFsts);
    config.rule_fars = orNull(c.ruleFars);
    config.max_num_sentences = c.maxNumSentences;
    config.silence_scale = c.silenceScale;
    try {
        // The struct borrows c's string buffers, which stay alive during this call. A null handle
        // from the library becomes an empty OfflineTts.
        return OfflineTts(lib->createOfflineTts(&config));
    } catch (...) {
        // A model onnxruntime cannot read throws through the C call.
        return {};
    }
}

int OfflineTts::sampleRate() const { return tts_ ? ttsLibrary()->sampleRate(tts_) : 0; }

int OfflineTts::numSpeakers() const { return tts_ ? ttsLibrary()->numSpeakers(tts_) : 0; }

std::vector<float> OfflineTts::generate(const std::string& text, const GenerationRequest& r) const {
    if (!tts_) return {};
    SherpaOnnxGenerationConfig config;
    std::memset(&config, 0, sizeof config);
    config.silence_scale = r.silenceScale;
    config.speed = r.speed;
    config.sid = r.sid;
    config.reference_audio = nullptr;
    config.reference_audio_len = 0;
    config.reference_sample_rate = 0;
    config.reference_text = "";
    config.num_steps = r.numSteps;
    config.extra = orNull(r.extra);
    try {
        std::unique_ptr<const SherpaOnnxGeneratedAudio, AudioDeleter> audio(
            ttsLibrary()->generateWithConfig(tts_, text.c_str(), &config, nullptr, nullptr));
        // Checked before the pointer arithmetic below, which needs a real buffer and a positive
        // count.
        if (!audio || !audio->samples || audio->n <= 0) return {};
        // Copied out because the deleter frees the library's buffer on return.
        return std::vector<float>(audio->samples, audio->samples + audio->n);
    } catch (...) {
        return {};
    }
}

}  // namespace wenmar::voice::sherpa
