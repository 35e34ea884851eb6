/*
 * Locates a voice's folder on disk, turns its "voice.json" and model files into an engine
 * configuration, loads the model and speaks text with it. Setup::standard collects the places to
 * look, find picks the folder, and init checks the files, lets a separate program try the model
 * where there is one, and then loads it in this process. Two model families go through the same
 * steps, Supertonic and Matcha. The flag init sets for the family decides how synthesize uses the
 * language, emotion and speed of a request. init returns a voice only once its model is loaded, so
 * synthesize does not check for that again.
 */
#include "voice/LocalVoice.h"

#include "base/Files.h"
#include "base/Json.h"
#include "base/Paths.h"
#include "platform/Platform.h"
#include "voice/sherpa/TtsTrial.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

#ifndef WENMAR_INSTALL_LIBDIR
// Relative to the parent of the executable's folder: with "lib", a program in /opt/x/bin looks for
// the trial program in /opt/x/lib/wenmar.
#define WENMAR_INSTALL_LIBDIR "lib"
#endif
#ifndef WENMAR_INSTALL_DATADIR
#define WENMAR_INSTALL_DATADIR "share"
#endif

namespace wenmar::voice {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTrialProgram = "wenmar-voice-trial";

// The error_code overloads do not throw: a path that cannot be examined counts as absent.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The "voice.json" of a folder: anything but a JSON object counts as an empty one.
base::Json readDescription(const fs::path& folder) {
    auto bytes = base::readWhole(folder / "voice.json");
    if (!bytes) return base::Json::object();
    auto json = base::parseJson(bytes->view());
    if (!json || !json->is_object()) return base::Json::object();
    return *json;
}

// A list of texts; absent unless every element is a text.
std::optional<std::vector<std::string>> texts(const base::Json& j, const char* key) {
    // One element that is not a text discards the whole list, so the caller's default applies. An
    // empty array is still a list and comes back empty, not absent.
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *it) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

int integerPart(double d) {
    // Toward zero, held inside the range of the library's speaker number.
    if (std::isnan(d)) return 0;
    // 2.9 gives 2 and -2.9 gives -2. The range checks must come before the cast, because
    // converting a double outside the range of int is undefined; they catch the infinities too.
    d = std::trunc(d);
    if (d >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

int activeProcessors() {
    // sysconf gives -1 when it cannot tell, which counts as one processor.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(std::min<long>(n, std::numeric_limits<int>::max())) : 1;
}

std::string lowerCased(const std::string& s) {
    std::string out;
    // The root locale keeps the result independent of the user's language: under Turkish rules
    // "ID" would get a dotless i and no longer match "id".
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// The first word of a lexicon: a text the voice can surely turn into tokens.
std::string firstLexiconWord(const fs::path& lexicon) {
    // A file that cannot be opened fails at the first getline and gives an empty text. Blank
    // lines, including those with only a carriage return, are skipped but count toward the 100.
    std::ifstream in(lexicon);
    std::string line;
    for (int i = 0; i < 100 && std::getline(in, line); ++i) {
        auto start = line.find_first_not_of(" \t\r\v\f");
        if (start == std::string::npos) continue;
        auto end = line.find_first_of(" \t\r\v\f", start);
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return {};
}

// A voice's own speed within 0.25 to 4, so that with a request's 0.5 to 2 one synthesis
// stays within a usable time and memory (near zero it would run for ever).
float usableSpeed(double speed) {
    // Must come before the clamp: NaN compares false with both bounds and would pass through it
    // unchanged.
    if (!std::isfinite(speed)) return 1.0f;
    return static_cast<float>(std::clamp(speed, 0.25, 4.0));
}

}  // namespace

LocalVoice::Setup LocalVoice::Setup::standard(const platform::Platform& platform) {
    Setup s;
    fs::path exe = base::paths::executableFolder();
    // The platform's folder wins over the one derived from the executable. With neither, the path
    // stays empty and find skips it.
    if (!platform.resources.empty()) s.resources = platform.resources;
    else if (!exe.empty()) s.resources = (exe / ".." / WENMAR_INSTALL_DATADIR / "wenmar").lexically_normal();
    s.userVoices = base::paths::appSupport() / "Wenmar" / "voices";
    s.appFolder = exe;
    // With an empty folder the first candidate would be a bare file name, looked up in the working
    // directory.
    if (!exe.empty()) {
        // Beside the executable in a build tree; among the app's libraries once installed.
        for (const fs::path& p : {exe / kTrialProgram,
                                  (exe / ".." / WENMAR_INSTALL_LIBDIR / "wenmar" / kTrialProgram).lexically_normal()}) {
            // The first candidate this process may execute wins. If there is none, the path stays
            // empty and init tests the voice in its own process instead.
            if (access(p.c_str(), X_OK) == 0) {
                s.trialProgram = p;
                break;
            }
        }
    }
    return s;
}

std::optional<fs::path> LocalVoice::find(const std::string& folder, const Setup& setup) {
    // An empty name joined to a place is the place itself, which would pass as a voice folder.
    if (folder.empty()) return std::nullopt;
    // The application's resources, then the user's voices (where the platform this
    // was first made for looks in its loaded bundles and frameworks). A folder
    // found there needs no "voice.json".
    for (const fs::path& place : {setup.resources, setup.userVoices}) {
        if (place.empty()) continue;
        fs::path candidate = place / folder;
        if (isFolder(candidate)) return candidate;
    }
    // Last, ".bundle" folders inside the program's folder and the resources; there a
    // candidate counts only with its "voice.json".
    for (const fs::path& place : {setup.appFolder, setup.resources}) {
        if (place.empty()) continue;
        std::vector<fs::path> bundles;
        std::error_code ec;
        for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".bundle") bundles.push_back(it->path());
        // An error while listing drops the whole place, even the bundles already collected from
        // it.
        if (ec) continue;
        // Directory order is unspecified; sorting makes the same bundle win on each run when
        // several hold the folder.
        std::sort(bundles.begin(), bundles.end());
        for (const auto& bundle : bundles) {
            for (const fs::path& candidate : {bundle / folder, bundle / "Contents" / "Resources" / folder}) {
                if (present(candidate / "voice.json")) return candidate;
            }
        }
    }
    return std::nullopt;
}

// Leaves two processors free where possible: 2 gives 1 thread, 4 gives 2, and 6 or more give 4.
int LocalVoice::engineThreads(int processors) { return std::clamp(processors - 2, 1, 4); }

std::string LocalVoice::ruleFsts(const fs::path& folder) {
    std::string out;
    for (const char* name : {"phone.fst", "date.fst", "number.fst"}) {
        fs::path p = folder / name;
        if (!present(p)) continue;
        if (!out.empty()) out += ",";
        out += p.string();
    }
    return out;
}

// Each path goes through the links before it is joined, so that the commas added here can serve as
// separators between files.
std::string LocalVoice::ruleFsts(const fs::path& folder, PrivateLinks& links) {
    std::string out;
    for (const char* name : {"phone.fst", "date.fst", "number.fst"}) {
        fs::path p = folder / name;
        if (!present(p)) continue;
        if (!out.empty()) out += ",";
        out += links.commaFree(p);
    }
    return out;
}

std::shared_ptr<LocalVoice> LocalVoice::init(const std::string& folderName, const Setup& setup) {
    auto found = find(folderName, setup);
    // A folder that is not found returns silently; the failures after this go through fail, which
    // prints the reason.
    if (!found) return nullptr;
    const fs::path& folder = *found;
    base::Json d = readDescription(folder);
    auto fail = [&](const std::string& why) -> std::shared_ptr<LocalVoice> {
        std::fprintf(stderr, "wenmar: the voice in %s is left out: %s\n", folder.c_str(), why.c_str());
        return nullptr;
    };

    std::shared_ptr<LocalVoice> voice(new LocalVoice());
    // The voice owns the links its configuration's paths come from, so they are kept as long as
    // the voice and go with it when init fails.
    voice->links_ = std::make_unique<PrivateLinks>();
    auto& links = *voice->links_;
    sherpa::EngineConfig config;
    config.threads = setup.threads > 0 ? setup.threads : engineThreads(activeProcessors());
    if (auto sid = base::number(d, "sid")) voice->fixedSid_ = integerPart(*sid);
    if (auto speed = base::number(d, "speed")) voice->defaultSpeed_ = usableSpeed(*speed);

    std::optional<sherpa::TtsTrial::Probe> probe;
    // Any other type, or none, is treated as Matcha, so a folder without a "voice.json" takes that
    // branch.
    if (base::text(d, "type") == "supertonic") {
        // The positions matter: the configuration below picks its paths by index, so a change of
        // order here needs the same change there.
        static const char* const files[] = {"duration_predictor.int8.onnx", "text_encoder.int8.onnx",
                                            "vector_estimator.int8.onnx",   "vocoder.int8.onnx",
                                            "tts.json",                     "unicode_indexer.bin",
                                            "voice.bin"};
        for (const char* f : files)
            if (!present(folder / f)) return fail(std::string("no ") + f);
        voice->supertonic_ = true;
        voice->languages_ = texts(d, "languages").value_or(std::vector<std::string>{"en", "ja"});
        voice->name_ = base::text(d, "name").value_or("外语声音");
        config.kind = sherpa::EngineConfig::Kind::Supertonic;
        config.durationPredictor = links.commaFree(folder / files[0]);
        config.textEncoder = links.commaFree(folder / files[1]);
        config.vectorEstimator = links.commaFree(folder / files[2]);
        config.supertonicVocoder = links.commaFree(folder / files[3]);
        config.ttsJson = links.commaFree(folder / files[4]);
        config.unicodeIndexer = links.commaFree(folder / files[5]);
        config.voiceStyle = links.commaFree(folder / files[6]);
        probe = sherpa::TtsTrial::Probe{"Hello.", R"({"lang":"en"})"};
    } else {
        fs::path vocoder = folder / "vocoder.onnx";
        auto files = d.find("files");
        if (files != d.end() && files->is_object()) {
            if (auto v = base::text(*files, "vocoder")) vocoder = (folder / *v).lexically_normal();
        }
        // Also reached when "voice.json" names a vocoder that does not exist. The shared path is
        // itself checked below.
        if (!present(vocoder)) {
            // Matcha voices may share the vocoder of the folder "voice".
            if (auto shared = find("voice", setup)) vocoder = *shared / "vocoder.onnx";
        }
        if (!present(folder / "model.onnx")) return fail("no model.onnx");
        if (!present(vocoder)) return fail("no vocoder.onnx, here or in the folder \"voice\"");
        voice->supertonic_ = false;
        if (auto lang = base::text(d, "language")) voice->languages_ = {*lang};
        voice->emotions_ = texts(d, "emotions").value_or(std::vector<std::string>{});
        voice->name_ = base::text(d, "name").value_or("专属声音");
        config.kind = sherpa::EngineConfig::Kind::Matcha;
        // The library splits the lexicon and rule-FST fields at commas.
        config.acousticModel = links.commaFree(folder / "model.onnx");
        config.vocoder = links.commaFree(vocoder);
        config.lexicon = links.commaFree(folder / "lexicon.txt");
        config.tokens = links.commaFree(folder / "tokens.txt");
        config.noiseScale = 0.667f;
        config.lengthScale = 1.0f;
        config.ruleFsts = ruleFsts(folder, links);
        // Mixes a word from the lexicon with Chinese and English, so a voice that knows only one
        // of them still has something to say.
        probe = sherpa::TtsTrial::Probe{firstLexiconWord(folder / "lexicon.txt") + " 你好, hello.", ""};
    }
    config.debug = false;
    config.provider = "cpu";
    config.maxNumSentences = 1;
    config.silenceScale = 0.2f;

    // A broken model can end the process that loads it; let a trial take that risk.
    auto trial = sherpa::TtsTrial::Outcome::Inconclusive;
    if (!setup.trialProgram.empty()) {
        trial = sherpa::TtsTrial::run(setup.trialProgram, config, probe, setup.trialTimeout);
        if (trial == sherpa::TtsTrial::Outcome::Silent) return fail("it gives no sound for a test sentence");
        if (trial == sherpa::TtsTrial::Outcome::Unusable) return fail("its model failed to load or to speak in a trial");
    }

    voice->tts_ = sherpa::OfflineTts::create(config);
    if (!voice->tts_) return fail("sherpa-onnx could not load its model");
    voice->sampleRate_ = voice->tts_.sampleRate();
    voice->speakers_ = voice->tts_.numSpeakers();
    if (!(voice->sampleRate_ > 0)) return fail("its model gives no sample rate");
    // The trial tries the test sentence; without its answer, try it here.
    if (trial != sherpa::TtsTrial::Outcome::Usable && probe) {
        sherpa::GenerationRequest request;
        request.extra = probe->extra;
        if (voice->tts_.generate(probe->text, request).empty()) return fail("it gives no sound for a test sentence");
    }
    return voice;
}

std::vector<float> LocalVoice::synthesize(const std::string& text, const std::string& emotion, float speed,
                                          const std::string& lang) const {
    sherpa::GenerationRequest request;
    request.silenceScale = 0.2f;
    request.numSteps = 5;
    if (supertonic_) {
        std::string code;
        // Takes the first non-empty subtag: "ja-JP" gives "ja", "-EN-us" gives "en", and an empty
        // tag leaves the code empty.
        for (size_t start = 0; start <= lang.size();) {
            size_t dash = lang.find('-', start);
            size_t end = dash == std::string::npos ? lang.size() : dash;
            if (end > start) {
                code = lowerCased(lang.substr(start, end - start));
                break;
            }
            if (dash == std::string::npos) break;
            start = dash + 1;
        }
        if (code.empty()) code = "en";
        // A language the voice does not list is spoken as "en", even if "en" is not in the list
        // either.
        if (std::find(languages_.begin(), languages_.end(), code) == languages_.end()) code = "en";
        // Holds the number at the last speaker: 7 with 5 speakers gives 4. The inner max keeps
        // that bound at 0 when the model reports no speakers.
        request.sid = std::min(fixedSid_, std::max(speakers_ - 1, 0));
        request.speed = speed * defaultSpeed_;
        request.extra = base::Json{{"lang", code}}.dump(-1, ' ', false, base::Json::error_handler_t::replace);
        return tts_.generate(text, request);
    }
    int sid = 0;
    // An emotion's position in the list is its speaker number: with "calm" and "happy" listed,
    // "happy" is speaker 1. An unknown emotion, or a position the model has no speaker for, falls
    // back to 0.
    if (speakers_ > 1 && !emotions_.empty()) {
        auto it = std::find(emotions_.begin(), emotions_.end(), emotion);
        if (it != emotions_.end() && it - emotions_.begin() < speakers_) sid = static_cast<int>(it - emotions_.begin());
    }
    request.sid = sid;
    request.speed = speed;
    // Only the first listed language counts, and it must be exactly "en"; for other voices the
    // text reaches the library with its digits as written.
    bool english = !languages_.empty() && languages_.front() == "en";
    return tts_.generate(english ? englishWords(text) : text, request);
}

}  // namespace wenmar::voice
