#pragma once
#include "platform/speech/linux/StreamingRecognitionTask.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct SherpaOnnxOnlineRecognizer;

namespace wenmar::platform::linux_ {

// The files of a streaming model folder: "tokens.txt" with either a transducer
// (encoder*, decoder*, joiner*), a Paraformer (encoder*, decoder*) or a Zipformer2 CTC
// model (model*), all ".onnx"; an ".int8.onnx" file is preferred to its full one.
struct SherpaModelFiles {
    enum class Kind { Transducer, Paraformer, Zipformer2Ctc };
    Kind kind = Kind::Transducer;
    std::filesystem::path encoder, decoder, joiner, model, tokens;
    static std::optional<SherpaModelFiles> find(const std::filesystem::path& folder);

    // The files as the trial program's arguments, and back.
    std::vector<std::string> toArguments() const;
    static std::optional<SherpaModelFiles> fromArguments(const std::vector<std::string>& args);
};

// Makes the library's recognizer for the files; nothing when it refuses or throws.
// A model of the wrong shape can also end the process here (the library calls exit()),
// which is why a run tries each folder in a trial process first.
const SherpaOnnxOnlineRecognizer* createOnlineRecognizer(const SherpaModelFiles& files);

// The trial program's body (wenmar-asr-trial): 0 when the model loads and decodes a
// little silence, 2 when it does not, 64 for arguments it cannot read.
int asrTrialMain(int argc, char** argv);

// sherpa-onnx's online recognizer over one model folder. The model is loaded on first
// use (on a task's thread) and shared by the streams of later utterances.
class SherpaOnlineEngine : public std::enable_shared_from_this<SherpaOnlineEngine> {
public:
    explicit SherpaOnlineEngine(SherpaModelFiles files);
    ~SherpaOnlineEngine();
    std::unique_ptr<UtteranceDecoder> makeDecoder(std::string& error);

private:
    const SherpaOnnxOnlineRecognizer* loaded(std::string& error);

    SherpaModelFiles files_;
    std::mutex mu_;
    bool tried_ = false;
    const SherpaOnnxOnlineRecognizer* recognizer_ = nullptr;
};

}  // namespace wenmar::platform::linux_
