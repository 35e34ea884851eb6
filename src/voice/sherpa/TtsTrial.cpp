#include "voice/sherpa/TtsTrial.h"

#include "base/TrialProcess.h"
#include "voice/sherpa/OfflineTts.h"

#include <sys/prctl.h>

#include <vector>

namespace wenmar::voice::sherpa {
namespace {

constexpr const char* kProbeText = "probeText=";
// The trial's answer for arguments it cannot read (EX_USAGE); the library itself
// exits with -1.
constexpr int kUnreadable = 64;
constexpr int kSilent = 3;
constexpr const char* kProbeExtra = "probeExtra=";

// Searching backwards from position 0 can match only at the start, so the rest of a long text is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TtsTrial::Outcome TtsTrial::run(const std::filesystem::path& program, const EngineConfig& config,
                                const std::optional<Probe>& probe, double timeoutSeconds) {
    std::vector<std::string> args;
    args.push_back(program.string());
    for (auto& a : config.toArguments()) args.push_back(std::move(a));
    if (probe) {
        args.push_back(kProbeText + probe->text);
        args.push_back(kProbeExtra + probe->extra);
    }
    const auto result = base::TrialProcess::run(args, timeoutSeconds);
    if (result.end == base::TrialProcess::End::NotRun) return Outcome::Inconclusive;
    if (result.end == base::TrialProcess::End::Exited) {
        if (result.exitCode == 0) return Outcome::Usable;
        if (result.exitCode == kUnreadable) return Outcome::Inconclusive;  // it could not read what we sent
        if (result.exitCode == kSilent) return Outcome::Silent;
    }
    return Outcome::Unusable;
}

int TtsTrial::programMain(int argc, char** argv) {
    // A crash here is an expected answer, not something to dump a core for.
    prctl(PR_SET_DUMPABLE, 0);

    std::vector<std::string> configArgs;
    std::optional<Probe> probe;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (startsWith(a, kProbeText)) {
            if (!probe) probe.emplace();
            probe->text = a.substr(std::char_traits<char>::length(kProbeText));
        } else if (startsWith(a, kProbeExtra)) {
            if (!probe) probe.emplace();
            probe->extra = a.substr(std::char_traits<char>::length(kProbeExtra));
        } else {
            configArgs.push_back(std::move(a));
        }
    }
    auto config = EngineConfig::fromArguments(configArgs);
    if (!config) return kUnreadable;

    OfflineTts tts = OfflineTts::create(*config);
    if (!tts) return 2;
    if (tts.sampleRate() <= 0) return 2;
    if (probe) {
        // A voice that gives no sound for a plain sentence is as broken as one that crashes.
        GenerationRequest request;
        request.extra = probe->extra;
        if (tts.generate(probe->text, request).empty()) return kSilent;
    }
    return 0;
}

}  // namespace wenmar::voice::sherpa
