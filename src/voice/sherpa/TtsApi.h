#pragma once
// sherpa-onnx's C interface for offline text-to-speech, as the library of version
// 1.13.4 (npm sherpa-onnx-linux-x64, see scripts/deps/sherpa-onnx.sh) defines it. The
// package ships no header, so the structs are written here field for field; the size
// checks below catch a layout that drifted. Other versions have another ABI.
#include <cstdint>

extern "C" {

// Not filled by OfflineTts, but it must stay: it comes first in the model config, and removing it
// would shift every later field by 56 bytes.
struct SherpaOnnxOfflineTtsVitsModelConfig {
    const char* model;
    const char* lexicon;
    const char* tokens;
    const char* data_dir;
    float noise_scale;
    float noise_scale_w;
    float length_scale;
    const char* dict_dir;
};

// The order differs from the Vits struct: here the two floats fill 8 bytes together, so dict_dir
// follows at offset 48 without padding.
struct SherpaOnnxOfflineTtsMatchaModelConfig {
    const char* acoustic_model;
    const char* vocoder;
    const char* lexicon;
    const char* tokens;
    const char* data_dir;
    float noise_scale;
    float length_scale;
    const char* dict_dir;
};

struct SherpaOnnxOfflineTtsKokoroModelConfig {
    const char* model;
    const char* voices;
    const char* tokens;
    const char* data_dir;
    float length_scale;
    const char* dict_dir;
    const char* lexicon;
    const char* lang;
};

struct SherpaOnnxOfflineTtsKittenModelConfig {
    const char* model;
    const char* voices;
    const char* tokens;
    const char* data_dir;
    float length_scale;
};

struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
    const char* tokens;
    const char* encoder;
    const char* decoder;
    const char* vocoder;
    const char* data_dir;
    const char* lexicon;
    float feat_scale;
    float t_shift;
    float target_rms;
    float guidance_scale;
};

// Seven pointers take 56 bytes and the capacity 4; 4 bytes of tail padding bring the size to 64.
struct SherpaOnnxOfflineTtsPocketModelConfig {
    const char* lm_flow;
    const char* lm_main;
    const char* encoder;
    const char* decoder;
    const char* text_conditioner;
    const char* vocab_json;
    const char* token_scores_json;
    int32_t voice_embedding_cache_capacity;
};

struct SherpaOnnxOfflineTtsSupertonicModelConfig {
    const char* duration_predictor;
    const char* text_encoder;
    const char* vector_estimator;
    const char* vocoder;
    const char* tts_json;
    const char* unicode_indexer;
    const char* voice_style;
};

// The families are embedded by value, not pointed to, so a change in one moves those after it.
// With 56 bytes of vits, two ints and the provider pointer, matcha starts at offset 72.
struct SherpaOnnxOfflineTtsModelConfig {
    SherpaOnnxOfflineTtsVitsModelConfig vits;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    SherpaOnnxOfflineTtsMatchaModelConfig matcha;
    SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
    SherpaOnnxOfflineTtsKittenModelConfig kitten;
    SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
    SherpaOnnxOfflineTtsPocketModelConfig pocket;
    SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};

// max_num_sentences sits between the two rule pointers, followed by 4 bytes of padding; grouping
// the pointers would break the layout.
struct SherpaOnnxOfflineTtsConfig {
    SherpaOnnxOfflineTtsModelConfig model;
    const char* rule_fsts;
    int32_t max_num_sentences;
    const char* rule_fars;
    float silence_scale;
};

// Owns its samples; released with SherpaOnnxDestroyOfflineTtsGeneratedAudio.
struct SherpaOnnxGeneratedAudio {
    const float* samples;
    int32_t n;
    int32_t sample_rate;
};

// Three 4-byte fields are followed by 4 bytes of padding, which puts reference_audio at offset 16.
struct SherpaOnnxGenerationConfig {
    float silence_scale;
    float speed;
    int32_t sid;
    const float* reference_audio;
    int32_t reference_audio_len;
    int32_t reference_sample_rate;
    const char* reference_text;
    int32_t num_steps;
    // A JSON object of model-specific options, e.g. {"lang":"ja"}.
    const char* extra;
};

// Left incomplete on purpose of use: callers hold only a pointer to it and hand it back to the
// functions below.
struct SherpaOnnxOfflineTts;

typedef int32_t (*SherpaOnnxGeneratedAudioProgressCallbackWithArg)(const float* samples, int32_t n,
                                                                   float p, void* arg);

// Nothing when the configuration is refused. Beware: some unusable models make the
// library throw, exit() or crash instead (see TtsTrial).
const SherpaOnnxOfflineTts* SherpaOnnxCreateOfflineTts(const SherpaOnnxOfflineTtsConfig* config);
// Ends the engine's life; the pointer must not be used in any later call.
void SherpaOnnxDestroyOfflineTts(const SherpaOnnxOfflineTts* tts);
int32_t SherpaOnnxOfflineTtsSampleRate(const SherpaOnnxOfflineTts* tts);
int32_t SherpaOnnxOfflineTtsNumSpeakers(const SherpaOnnxOfflineTts* tts);
// Nothing when no audio came out.
const SherpaOnnxGeneratedAudio* SherpaOnnxOfflineTtsGenerateWithConfig(
    const SherpaOnnxOfflineTts* tts, const char* text, const SherpaOnnxGenerationConfig* config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void* arg);
void SherpaOnnxDestroyOfflineTtsGeneratedAudio(const SherpaOnnxGeneratedAudio* p);

}  // extern "C"

#if defined(__x86_64__)
// The sizes follow from 8-byte pointers and 4-byte numbers. Here four pointers make 32, three
// floats 44, padding 48 and dict_dir 56. Swapping two fields of the same type leaves a size
// unchanged, so the order has to be compared by eye.
static_assert(sizeof(SherpaOnnxOfflineTtsVitsModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsMatchaModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsKokoroModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsKittenModelConfig) == 40);
static_assert(sizeof(SherpaOnnxOfflineTtsZipvoiceModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsPocketModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsSupertonicModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsModelConfig) == 416);
static_assert(sizeof(SherpaOnnxOfflineTtsConfig) == 448);
static_assert(sizeof(SherpaOnnxGeneratedAudio) == 16);
static_assert(sizeof(SherpaOnnxGenerationConfig) == 56);
#else
#error "The sherpa-onnx declarations are checked for x86-64 only"
#endif

namespace wenmar::voice::sherpa {

// The library's functions above, from the library opened the first time a voice needs
// it (so that it and onnxruntime stay out of the program's start); null when it cannot
// be opened, which is said once on standard error.
struct TtsLibrary {
    decltype(&SherpaOnnxCreateOfflineTts) createOfflineTts;
    decltype(&SherpaOnnxDestroyOfflineTts) destroyOfflineTts;
    decltype(&SherpaOnnxOfflineTtsSampleRate) sampleRate;
    decltype(&SherpaOnnxOfflineTtsNumSpeakers) numSpeakers;
    decltype(&SherpaOnnxOfflineTtsGenerateWithConfig) generateWithConfig;
    decltype(&SherpaOnnxDestroyOfflineTtsGeneratedAudio) destroyGeneratedAudio;
};
const TtsLibrary* ttsLibrary();

}  // namespace wenmar::voice::sherpa
