#pragma once
#include "voice/PrivateLinks.h"
#include "voice/sherpa/OfflineTts.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::platform {
struct Platform;
}

namespace wenmar::voice {

// One on-device neural voice in a voice folder of its own ("voice", "voice-en",
// "voice-intl"): a Matcha model with a vocoder, or a Supertonic model, as its
// "voice.json" says. Made whole or not at all; every field is set while it is made and
// never changes, so they may be read from any thread. Loading and synthesis block and
// belong on the voice bridge's work queue.
class LocalVoice {
public:
    // Where voice folders are looked for, and how they are loaded.
    struct Setup {
        // The installed application's resources (share/wenmar): first place to look.
        std::filesystem::path resources;
        // The user's own voices (Wenmar/voices in the XDG data home): the second.
        std::filesystem::path userVoices;
        // The running program's folder; with resources, the two folders whose
        // ".bundle" entries are tried last.
        std::filesystem::path appFolder;
        // The trial program that test-loads an engine in its own process before the
        // real load (sherpa::TtsTrial); empty: load without a trial.
        std::filesystem::path trialProgram;
        double trialTimeout = 60.0;
        // Engine threads; 0: from the active processors (engineThreads).
        int threads = 0;

        // The places of this installation: resources from the platform (else beside
        // the executable), the user's data folder, the trial program beside the
        // executable or among the installed libraries.
        static Setup standard(const platform::Platform& platform);
    };

    // The folder of that name, or nothing.
    static std::optional<std::filesystem::path> find(const std::string& folder, const Setup& setup);
    // A ready voice, or nothing when it cannot be made. A folder that is there but gives
    // no voice says why, once, on standard error.
    static std::shared_ptr<LocalVoice> init(const std::string& folder, const Setup& setup);

    virtual ~LocalVoice() = default;

    // Mono samples at sampleRate(); possibly empty. One call at a time.
    virtual std::vector<float> synthesize(const std::string& text, const std::string& emotion, float speed,
                                  const std::string& lang) const;

    // English text normalisation: times, dollars, percentages, ordinals and other
    // numbers written with digits become words (EnglishWords.cpp).
    static std::string englishWords(const std::string& text);

    // Engine threads for a machine with that many active processors.
    static int engineThreads(int activeProcessors);
    // The text-normalisation rule FSTs of a Matcha folder: those of "phone.fst",
    // "date.fst", "number.fst" that exist, full paths joined by ",".
    static std::string ruleFsts(const std::filesystem::path& folder);
    // The same, each path as the library can take it (no commas; see PrivateLinks).
    static std::string ruleFsts(const std::filesystem::path& folder, PrivateLinks& links);

    const std::string& name() const { return name_; }
    double sampleRate() const { return sampleRate_; }
    const std::vector<std::string>& emotions() const { return emotions_; }
    int speakers() const { return speakers_; }
    const std::vector<std::string>& languages() const { return languages_; }
    int fixedSid() const { return fixedSid_; }
    float defaultSpeed() const { return defaultSpeed_; }
    bool supertonic() const { return supertonic_; }

    LocalVoice(const LocalVoice&) = delete;
    LocalVoice& operator=(const LocalVoice&) = delete;

protected:
    // A voice that makes its samples by other means (tests); its synthesis is its own.
    LocalVoice(std::string name, double sampleRate, std::vector<std::string> languages)
        : name_(std::move(name)), sampleRate_(sampleRate), languages_(std::move(languages)) {}

private:
    LocalVoice() = default;

    std::string name_;
    double sampleRate_ = 0;
    std::vector<std::string> emotions_;
    std::unique_ptr<PrivateLinks> links_;  // outlives nothing that reads through it
    sherpa::OfflineTts tts_;
    int speakers_ = 0;
    std::vector<std::string> languages_;
    int fixedSid_ = 0;
    float defaultSpeed_ = 1.0f;
    bool supertonic_ = false;
};

}  // namespace wenmar::voice
