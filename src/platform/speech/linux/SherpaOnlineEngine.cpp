/*
 * Finds the model files in a language folder, loads them into a sherpa-onnx recognizer and decodes
 * utterances with it. SherpaModelFiles::find settles the kind of model from the file names, and
 * createOnlineRecognizer turns that into the library's config. The engine loads its recognizer at
 * the first makeDecoder and shares it between streams, each of which holds one utterance and keeps
 * the engine alive. asrTrialMain takes the same files as command-line arguments and runs the same
 * load in a separate process, so a model that brings its process down does so there.
 */
#include "platform/speech/linux/SherpaOnlineEngine.h"

#include "platform/speech/linux/SherpaOnlineApi.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>

namespace wenmar::platform::linux_ {
namespace fs = std::filesystem;

// Returns nothing when tokens.txt is missing or the model files fit no known kind. File names
// alone decide; the contents are not read.
std::optional<SherpaModelFiles> SherpaModelFiles::find(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / "tokens.txt", ec)) return std::nullopt;
    // The best file whose name starts with prefix: int8 before full precision, then by name.
    auto pick = [&](const std::string& prefix) -> fs::path {
        fs::path best;
        bool bestInt8 = false;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) != 0 || name.size() < 5 || name.substr(name.size() - 5) != ".onnx") continue;
            const bool int8 = name.find(".int8.") != std::string::npos;
            // Directory order is unspecified, so the name breaks ties and the choice stays the
            // same between runs. "encoder-b.int8.onnx" beats "encoder-a.onnx", but loses to
            // "encoder-a.int8.onnx".
            if (best.empty() || (int8 && !bestInt8) || (int8 == bestInt8 && name < best.filename().string())) {
                best = it->path();
                bestInt8 = int8;
            }
        }
        return best;
    };
    SherpaModelFiles f;
    f.tokens = folder / "tokens.txt";
    f.encoder = pick("encoder");
    f.decoder = pick("decoder");
    f.joiner = pick("joiner");
    f.model = pick("model");
    // The transducer test must come first: its files include the encoder and decoder that would
    // otherwise pass for a paraformer. A lone "model" file counts only when neither set is
    // complete.
    if (!f.encoder.empty() && !f.decoder.empty() && !f.joiner.empty()) {
        f.kind = Kind::Transducer;
    } else if (!f.encoder.empty() && !f.decoder.empty()) {
        f.kind = Kind::Paraformer;
    } else if (!f.model.empty()) {
        f.kind = Kind::Zipformer2Ctc;
    } else {
        return std::nullopt;
    }
    return f;
}

namespace {
struct Stream final : UtteranceDecoder {
    Stream(std::shared_ptr<SherpaOnlineEngine> owner, const SherpaOnnxOnlineRecognizer* r,
           const SherpaOnnxOnlineStream* s)
        : owner(std::move(owner)), recognizer(r), stream(s) {}
    // Runs before the owner member is released, so the recognizer still exists while its stream is
    // destroyed.
    ~Stream() override { SherpaOnnxDestroyOnlineStream(stream); }
    // Decodes as long as enough audio is buffered; a shorter remainder stays in the stream for the
    // next call.
    void decode() {
        while (SherpaOnnxIsOnlineStreamReady(recognizer, stream)) SherpaOnnxDecodeOnlineStream(recognizer, stream);
    }
    void accept(const float* samples, size_t count) override {
        if (ended || count == 0) return;
        SherpaOnnxOnlineStreamAcceptWaveform(stream, int32_t(kEngineRate), samples, int32_t(count));
        decode();
    }
    std::string text() override {
        const SherpaOnnxOnlineRecognizerResult* r = SherpaOnnxGetOnlineStreamResult(recognizer, stream);
        if (!r) return {};
        // Copied, because the result and its text are freed on the next line.
        std::string t = r->text ? r->text : "";
        SherpaOnnxDestroyOnlineRecognizerResult(r);
        return t;
    }
    std::string finish() override {
        // The tail and the end mark go in once; a repeated finish just reads the text again.
        if (!ended) {
            // A little silence lets the model emit the last words before the input ends.
            static const float tail[int(kEngineRate * 0.3)] = {};
            SherpaOnnxOnlineStreamAcceptWaveform(stream, int32_t(kEngineRate), tail, int32_t(std::size(tail)));
            SherpaOnnxOnlineStreamInputFinished(stream);
            ended = true;
            decode();
        }
        return text();
    }

    std::shared_ptr<SherpaOnlineEngine> owner;  // keeps the model loaded
    const SherpaOnnxOnlineRecognizer* recognizer;
    const SherpaOnnxOnlineStream* stream;
    bool ended = false;
};
}  // namespace

// The inverse of fromArguments. Paths that are not set go out as an empty value, such as
// "joiner=", and come back as empty paths.
std::vector<std::string> SherpaModelFiles::toArguments() const {
    const char* k = kind == Kind::Transducer ? "transducer" : kind == Kind::Paraformer ? "paraformer" : "ctc";
    return {std::string("kind=") + k,         "tokens=" + tokens.string(), "encoder=" + encoder.string(),
            "decoder=" + decoder.string(), "joiner=" + joiner.string(), "model=" + model.string()};
}

// Accepts the arguments in any order and rejects an unknown name or kind. It does not check that
// the files needed by the kind are present.
std::optional<SherpaModelFiles> SherpaModelFiles::fromArguments(const std::vector<std::string>& args) {
    SherpaModelFiles f;
    bool kind = false;
    for (const auto& a : args) {
        // Splitting at the first "=" keeps paths that contain one: "model=/a=b/model.onnx" gives
        // the value "/a=b/model.onnx".
        const auto eq = a.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string name = a.substr(0, eq), value = a.substr(eq + 1);
        if (name == "kind") {
            kind = true;
            if (value == "transducer") f.kind = Kind::Transducer;
            else if (value == "paraformer") f.kind = Kind::Paraformer;
            else if (value == "ctc") f.kind = Kind::Zipformer2Ctc;
            else return std::nullopt;
        } else if (name == "tokens") f.tokens = value;
        else if (name == "encoder") f.encoder = value;
        else if (name == "decoder") f.decoder = value;
        else if (name == "joiner") f.joiner = value;
        else if (name == "model") f.model = value;
        else return std::nullopt;
    }
    if (!kind || f.tokens.empty()) return std::nullopt;
    return f;
}

const SherpaOnnxOnlineRecognizer* createOnlineRecognizer(const SherpaModelFiles& files) {
    // The config holds bare pointers into these strings, so they must live until the create call
    // returns.
    const std::string encoder = files.encoder.string(), decoder = files.decoder.string(),
                      joiner = files.joiner.string(), model = files.model.string(), tokens = files.tokens.string();
    SherpaOnnxOnlineRecognizerConfig c;
    // Fields not set below must reach the library as null or 0; that also leaves endpoint
    // detection off.
    std::memset(&c, 0, sizeof c);
    c.feat_config.sample_rate = int32_t(kEngineRate);
    c.feat_config.feature_dim = 80;
    switch (files.kind) {
        case SherpaModelFiles::Kind::Transducer:
            c.model_config.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
            break;
        case SherpaModelFiles::Kind::Paraformer:
            c.model_config.paraformer = {encoder.c_str(), decoder.c_str()};
            break;
        case SherpaModelFiles::Kind::Zipformer2Ctc:
            c.model_config.zipformer2_ctc = {model.c_str()};
            break;
    }
    c.model_config.tokens = tokens.c_str();
    // One or two threads: 4 cores give 1 and 16 give 4, cut to 2. An unknown count is reported as
    // 0 and raised to 1.
    c.model_config.num_threads = int32_t(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 2u));
    c.model_config.provider = "cpu";
    c.decoding_method = "greedy_search";
    c.max_active_paths = 4;
    // A damaged model file makes onnxruntime throw through the C interface; it must
    // end in an error for this language, not in the end of the process.
    try {
        return SherpaOnnxCreateOnlineRecognizer(&c);
    } catch (...) {
        return nullptr;
    }
}

// The exit code is the answer: 0 when the model loaded and decoded, 2 when it failed, 64 when the
// arguments could not be read. Models::usable accepts 64 as well as 0, since 64 says nothing about
// the model.
int asrTrialMain(int argc, char** argv) {
    // A crash here is an expected answer, not something to dump a core for.
    prctl(PR_SET_DUMPABLE, 0);
    auto files = SherpaModelFiles::fromArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!files) return 64;
    const SherpaOnnxOnlineRecognizer* r = createOnlineRecognizer(*files);
    if (!r) return 2;
    try {
        const SherpaOnnxOnlineStream* s = SherpaOnnxCreateOnlineStream(r);
        if (!s) return 2;
        // Half a second of silence is decoded as well, so a model that loads but fails when run is
        // also caught.
        static const float quiet[int(kEngineRate * 0.5)] = {};
        SherpaOnnxOnlineStreamAcceptWaveform(s, int32_t(kEngineRate), quiet, int32_t(std::size(quiet)));
        SherpaOnnxOnlineStreamInputFinished(s);
        while (SherpaOnnxIsOnlineStreamReady(r, s)) SherpaOnnxDecodeOnlineStream(r, s);
        if (const SherpaOnnxOnlineRecognizerResult* result = SherpaOnnxGetOnlineStreamResult(r, s))
            SherpaOnnxDestroyOnlineRecognizerResult(result);
    } catch (...) {
        return 2;
    }
    return 0;
}

SherpaOnlineEngine::SherpaOnlineEngine(SherpaModelFiles files) : files_(std::move(files)) {}

SherpaOnlineEngine::~SherpaOnlineEngine() {
    // No stream is left by now, since each one holds a shared reference to the engine. The pointer
    // is null if loading failed or was not attempted.
    if (recognizer_) SherpaOnnxDestroyOnlineRecognizer(recognizer_);
}

// The lock is held during the load, so callers arriving together wait for one recognizer instead
// of loading the model twice.
const SherpaOnnxOnlineRecognizer* SherpaOnlineEngine::loaded(std::string& error) {
    std::lock_guard lock(mu_);
    if (!tried_) {
        // A failure is remembered too: later calls report the error at once without trying the
        // files again.
        tried_ = true;
        recognizer_ = createOnlineRecognizer(files_);
    }
    if (!recognizer_) error = "语音识别模型打不开";
    return recognizer_;
}

std::unique_ptr<UtteranceDecoder> SherpaOnlineEngine::makeDecoder(std::string& error) {
    const SherpaOnnxOnlineRecognizer* r = loaded(error);
    if (!r) return nullptr;
    const SherpaOnnxOnlineStream* s = SherpaOnnxCreateOnlineStream(r);
    if (!s) {
        error = "语音识别模型打不开";
        return nullptr;
    }
    // shared_from_this needs the engine to be owned by a shared_ptr, as Models::engineFor creates
    // it.
    return std::make_unique<Stream>(shared_from_this(), r, s);
}

}  // namespace wenmar::platform::linux_
