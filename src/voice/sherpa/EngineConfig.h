#pragma once
#include <optional>
#include <string>
#include <vector>

namespace wenmar::voice::sherpa {

// Everything that reaches sherpa-onnx when an offline TTS engine is made, as plain
// texts and numbers. It crosses into the library as its C struct (OfflineTts) and
// into the trial program as "key=value" arguments (TtsTrial), which carry any path.
struct EngineConfig {
    enum class Kind { Matcha, Supertonic };
    Kind kind = Kind::Matcha;

    // Matcha: acoustic model with a vocoder.
    std::string acousticModel;
    std::string vocoder;
    std::string lexicon;
    std::string tokens;
    std::string dataDir;
    std::string dictDir;
    float noiseScale = 0.667f;
    float lengthScale = 1.0f;

    // Supertonic: seven files.
    std::string durationPredictor;
    std::string textEncoder;
    std::string vectorEstimator;
    std::string supertonicVocoder;
    std::string ttsJson;
    std::string unicodeIndexer;
    std::string voiceStyle;

    int threads = 1;
    bool debug = false;
    std::string provider = "cpu";
    std::string ruleFsts;  // full paths joined by ","
    std::string ruleFars;
    int maxNumSentences = 1;
    float silenceScale = 0.2f;

    std::vector<std::string> toArguments() const;
    // Nothing when an argument is unknown or malformed; absent keys keep their defaults.
    static std::optional<EngineConfig> fromArguments(const std::vector<std::string>& arguments);
};

// One generation call: speaker, speed and the rest of the library's request.
struct GenerationRequest {
    int sid = 0;
    float speed = 1.0f;
    float silenceScale = 0.2f;
    int numSteps = 5;
    // Model-specific options as one JSON object text; empty for none.
    std::string extra;
};

}  // namespace wenmar::voice::sherpa
