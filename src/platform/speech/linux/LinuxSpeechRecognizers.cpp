#include "platform/speech/linux/LinuxSpeechRecognizers.h"

#include "base/Paths.h"
#include "base/TrialProcess.h"
#include "platform/speech/linux/PocketSphinxEngine.h"
#include "platform/speech/linux/SherpaOnlineEngine.h"
#include "platform/speech/linux/StreamingRecognitionTask.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace wenmar::platform::linux_ {
namespace fs = std::filesystem;

namespace {
// "zh_cn" and "zh-CN" name the same language.
std::string key(std::string id) {
    for (char& c : id) {
        if (c == '_') c = '-';
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return id;
}

// A language tag: 2 to 8 letters, then subtags of 1 to 8 letters or digits, each after
// "-" or "_". Checked in one pass over a bounded length: the text comes from the page.
bool wellFormed(const std::string& id) {
    constexpr size_t kLongestTag = 64;
    if (id.size() > kLongestTag) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t run = 0;
    bool first = true;
    for (char c : id) {
        if (c == '-' || c == '_') {
            if (run < (first ? 2u : 1u)) return false;
            first = false;
            run = 0;
        } else if (letter(c) || (!first && digit(c))) {
            if (++run > 8) return false;
        } else {
            return false;
        }
    }
    return run >= (first ? 2u : 1u);
}

// The installed streaming models of a run: the folders under the roots, each tried once
// in a trial process before it counts (a model of the wrong shape, an offline model or
// one without the streaming metadata, makes the library end the process that loads it),
// and one engine per folder, so a model is loaded once. Shared by the recognizers.
class Models {
public:
    Models(std::vector<fs::path> roots, fs::path trialProgram)
        : roots_(std::move(roots)), trialProgram_(std::move(trialProgram)) {}

    struct Folder {
        std::string id;
        fs::path path;
        SherpaModelFiles files;
    };

    // Every language folder that holds a model, in root order; with `tried`, only those
    // whose model loads, the first root winning for each language.
    std::vector<Folder> folders(bool tried, const std::string& onlyKey = {}) {
        std::vector<Folder> out;
        std::error_code ec;
        for (const auto& root : roots_) {
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string id = it->path().filename().string();
                if (!wellFormed(id) || !it->is_directory(ec)) continue;
                if (!onlyKey.empty() && key(id) != onlyKey) continue;
                if (std::any_of(out.begin(), out.end(), [&](const auto& e) { return key(e.id) == key(id); })) continue;
                auto files = SherpaModelFiles::find(it->path());
                if (!files || (tried && !usable(it->path(), *files))) continue;
                out.push_back({id, it->path(), std::move(*files)});
            }
            ec.clear();
        }
        return out;
    }

    // The engine of the language's first folder whose model loads, or none.
    std::shared_ptr<SherpaOnlineEngine> engineFor(const std::string& k) {
        auto found = folders(true, k);
        if (found.empty()) return nullptr;
        std::lock_guard lock(mu_);
        auto& e = engines_[found.front().path.string()];
        if (!e) e = std::make_shared<SherpaOnlineEngine>(std::move(found.front().files));
        return e;
    }

private:
    // The trial's answer holds while the files keep their times and sizes; a trial that
    // cannot run leaves the in-process load to decide.
    bool usable(const fs::path& folder, const SherpaModelFiles& files) {
        if (trialProgram_.empty()) return true;
        std::string signature;
        for (const fs::path* f : {&files.tokens, &files.encoder, &files.decoder, &files.joiner, &files.model}) {
            if (f->empty()) continue;
            std::error_code ec;
            const auto time = fs::last_write_time(*f, ec).time_since_epoch().count();
            const auto size = fs::file_size(*f, ec);
            signature += f->string() + '|' + std::to_string(time) + '|' + std::to_string(ec ? 0 : size) + '\n';
        }
        {
            std::lock_guard lock(mu_);
            auto it = trials_.find(folder.string());
            if (it != trials_.end() && it->second.first == signature) return it->second.second;
        }
        std::vector<std::string> args{trialProgram_.string()};
        for (auto& a : files.toArguments()) args.push_back(std::move(a));
        const auto r = base::TrialProcess::run(args, kTrialSeconds);
        const bool ok = r.end == base::TrialProcess::End::NotRun ||
                        (r.end == base::TrialProcess::End::Exited && (r.exitCode == 0 || r.exitCode == 64));
        std::lock_guard lock(mu_);
        trials_[folder.string()] = {signature, ok};
        return ok;
    }

    static constexpr double kTrialSeconds = 60;
    const std::vector<fs::path> roots_;
    const fs::path trialProgram_;
    std::mutex mu_;
    std::map<std::string, std::pair<std::string, bool>> trials_;
    std::map<std::string, std::shared_ptr<SherpaOnlineEngine>> engines_;
};

// A language's recognizer. Which engine serves it is settled at the first question that
// needs it, so making a recognizer (as the listener does when it starts) tries no model.
class Recognizer final : public SpeechRecognizer {
public:
    Recognizer(std::string id, std::shared_ptr<Models> models, std::shared_ptr<PocketSphinxEngine> sphinx)
        : id_(std::move(id)), models_(std::move(models)), sphinx_(std::move(sphinx)) {}
    std::string localeIdentifier() const override { return id_; }
    bool supportsOnDeviceRecognition() const override {
        resolve();
        return sherpa_ || sphinx_;
    }
    bool isAvailable() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRecognitionRequest> request,
                                                           SpeechResultHandler handler) override {
        resolve();
        DecoderSource source;
        if (sherpa_) {
            source = [e = sherpa_](std::string& error, const std::function<bool()>&) { return e->makeDecoder(error); };
        } else if (sphinx_) {
            source = [e = sphinx_](std::string& error, const std::function<bool()>& cancelled) {
                return e->makeDecoder(error, cancelled);
            };
        } else {
            // Nothing on this machine recognises the language, and there is nowhere else.
            return failingTask(std::move(handler), {"wenmar.speech", 4, "这种语言没有本机识别模型"});
        }
        return StreamingRecognitionTask::start(std::move(request), std::move(handler), std::move(source));
    }

private:
    // A streaming model wins over pocketsphinx.
    void resolve() const {
        std::call_once(resolved_, [this] {
            sherpa_ = models_->engineFor(key(id_));
            if (sherpa_) sphinx_.reset();
        });
    }

    std::string id_;
    std::shared_ptr<Models> models_;
    mutable std::once_flag resolved_;
    mutable std::shared_ptr<SherpaOnlineEngine> sherpa_;
    mutable std::shared_ptr<PocketSphinxEngine> sphinx_;
};

class LinuxSpeechRecognizers final : public SpeechRecognizers {
public:
    LinuxSpeechRecognizers(std::vector<fs::path> roots, fs::path sphinxModel, fs::path trialProgram)
        : models_(std::make_shared<Models>(std::move(roots), std::move(trialProgram))),
          sphinx_(std::make_shared<PocketSphinxEngine>(sphinxModel.empty() ? PocketSphinxEngine::defaultModelFolder()
                                                                           : std::move(sphinxModel))) {}

    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& id) override {
        if (!wellFormed(id)) return nullptr;
        const bool english = key(id) == "en-us" && sphinx_->isInstalled();
        return std::make_shared<Recognizer>(id, models_, english ? sphinx_ : nullptr);
    }

    std::vector<std::string> supportedLocales() const override {
        std::vector<std::string> out;
        std::vector<std::string> seen;
        auto add = [&](const std::string& id) {
            if (std::find(seen.begin(), seen.end(), key(id)) != seen.end()) return;
            seen.push_back(key(id));
            out.push_back(id);
        };
        for (const auto& f : models_->folders(true)) add(f.id);
        if (sphinx_->isInstalled()) add("en-US");
        return out;
    }

private:
    std::shared_ptr<Models> models_;
    std::shared_ptr<PocketSphinxEngine> sphinx_;
};
}  // namespace

std::vector<fs::path> speechModelRoots(const fs::path& resources) {
    std::vector<fs::path> roots{base::paths::appSupport() / "Wenmar" / "asr"};
    if (!resources.empty()) roots.push_back(resources / "asr");
    return roots;
}

fs::path asrTrialProgram() {
    const fs::path exe = base::paths::executableFolder();
    if (exe.empty()) return {};
    // Beside the executable in a build tree; among the app's libraries once installed.
    for (const fs::path& p : {exe / "wenmar-asr-trial",
                              (exe / ".." / WENMAR_INSTALL_LIBDIR / "wenmar" / "wenmar-asr-trial").lexically_normal()}) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

std::unique_ptr<SpeechRecognizers> makeSpeechRecognizers(std::vector<fs::path> modelRoots, fs::path pocketSphinxModel,
                                                         fs::path trialProgram) {
    return std::make_unique<LinuxSpeechRecognizers>(std::move(modelRoots), std::move(pocketSphinxModel),
                                                    std::move(trialProgram));
}

std::unique_ptr<SpeechRecognizers> makeSpeechRecognizers(const fs::path& resources) {
    return makeSpeechRecognizers(speechModelRoots(resources), {}, asrTrialProgram());
}

}  // namespace wenmar::platform::linux_
