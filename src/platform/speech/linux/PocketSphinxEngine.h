#pragma once
#include "platform/speech/linux/StreamingRecognitionTask.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wenmar::platform::linux_ {

// Debian's pocketsphinx with its US English model. Decoders are loaded on first use
// (on a task's thread) and kept for the next utterance.
class PocketSphinxEngine : public std::enable_shared_from_this<PocketSphinxEngine> {
public:
    // The folder with the acoustic model "en-us", "en-us.lm.bin" and "cmudict-en-us.dict".
    explicit PocketSphinxEngine(std::filesystem::path modelFolder);
    ~PocketSphinxEngine();
    static std::filesystem::path defaultModelFolder();
    // The model's files are all there.
    bool isInstalled() const;

    // Decoders load one at a time; none, without an error, when `cancelled` says so once
    // this one's turn has come.
    std::unique_ptr<UtteranceDecoder> makeDecoder(std::string& error, const std::function<bool()>& cancelled = {});
    size_t idleDecoders();

    struct Decoder;  // one loaded ps_decoder_t, move-only

private:
    friend struct Utterance;
    void giveBack(std::unique_ptr<Decoder> d);

    std::filesystem::path folder_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Decoder>> idle_;
};

}  // namespace wenmar::platform::linux_
