#pragma once
#include "voice/sherpa/EngineConfig.h"

#include <filesystem>
#include <optional>
#include <string>

namespace wenmar::voice::sherpa {

// A trial load of an engine in a separate process, before the real load in ours.
// sherpa-onnx does not always refuse an unusable model: seen with 1.13.4, a corrupt
// model throws through the C call, a model without its metadata makes the library
// call exit(), and a vocoder without its metadata leaves an engine that crashes on
// its first synthesis. The trial program (wenmar-voice-trial) makes the engine and
// synthesises one short probe text; whatever it dies of, it dies alone.
class TtsTrial {
public:
    enum class Outcome {
        Usable,        // the engine was made and the probe synthesised
        Unusable,      // no engine, or the trial exited, crashed or overran its time
        Silent,        // the engine was made but gave no samples for the probe
        Inconclusive,  // the trial could not be run; the caller decides
    };

    struct Probe {
        std::string text;
        std::string extra;  // model-specific options (GenerationRequest::extra)
    };

    // Runs program on config and waits at most timeoutSeconds (then ends it).
    static Outcome run(const std::filesystem::path& program, const EngineConfig& config,
                       const std::optional<Probe>& probe, double timeoutSeconds);

    // The trial program's body: 0 when usable, 2 when there is no engine, 3 when the
    // probe gave no samples, 64 for arguments it cannot read.
    static int programMain(int argc, char** argv);
};

}  // namespace wenmar::voice::sherpa
