#include "platform/speech/linux/LinuxSpeechRecognizers.h"

#include "base/Paths.h"
#include "base/TrialProcess.h"
#include "platform/speech/linux/PocketSphinxEngine.h"
#include "platform/speech/linux/SherpaOnlineEngine.h"
#include "platform/speech/linux/StreamingRecognitionTask.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>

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

bool wellFormed(const std::string& id) {
    static const std::regex re("^[A-Za-z]{2,8}([-_][A-Za-z0-9]{1,8})*$");
    return std::regex_match(id, re);
}

class Recognizer final : public SpeechRecognizer {
public:
    Recognizer(std::string id, std::shared_ptr<SherpaOnlineEngine> sherpa, std::shared_ptr<PocketSphinxEngine> sphinx)
        : id_(std::move(id)), sherpa_(std::move(sherpa)), sphinx_(std::move(sphinx)) {}
    std::string localeIdentifier() const override { return id_; }
    bool supportsOnDeviceRecognition() const override { return sherpa_ || sphinx_; }
    bool isAvailable() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRecognitionRequest> request,
                                                           SpeechResultHandler handler) override {
        DecoderSource source;
        if (sherpa_) {
            source = [e = sherpa_](std::string& error) { return e->makeDecoder(error); };
        } else if (sphinx_) {
            source = [e = sphinx_](std::string& error) { return e->makeDecoder(error); };
        } else {
            // Nothing on this machine recognises the language, and there is nowhere else.
            return failingTask(std::move(handler), {"wenmar.speech", 4, "这种语言没有本机识别模型"});
        }
        return StreamingRecognitionTask::start(std::move(request), std::move(handler), std::move(source));
    }

private:
    std::string id_;
    std::shared_ptr<SherpaOnlineEngine> sherpa_;
    std::shared_ptr<PocketSphinxEngine> sphinx_;
};

class LinuxSpeechRecognizers final : public SpeechRecognizers {
public:
    LinuxSpeechRecognizers(std::vector<fs::path> roots, fs::path sphinxModel, fs::path trialProgram)
        : roots_(std::move(roots)),
          trialProgram_(std::move(trialProgram)),
          sphinx_(std::make_shared<PocketSphinxEngine>(sphinxModel.empty() ? PocketSphinxEngine::defaultModelFolder()
                                                                           : std::move(sphinxModel))) {}

    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& id) override {
        if (!wellFormed(id)) return nullptr;
        const std::string k = key(id);
        std::shared_ptr<SherpaOnlineEngine> sherpa;
        if (auto folder = modelFolder(k)) sherpa = engineFor(*folder);
        std::shared_ptr<PocketSphinxEngine> sphinx;
        if (!sherpa && k == "en-us" && sphinx_->isInstalled()) sphinx = sphinx_;
        return std::make_shared<Recognizer>(id, std::move(sherpa), std::move(sphinx));
    }

    std::vector<std::string> supportedLocales() const override {
        std::vector<std::string> out;
        std::vector<std::string> seen;
        auto add = [&](const std::string& id) {
            if (std::find(seen.begin(), seen.end(), key(id)) != seen.end()) return;
            seen.push_back(key(id));
            out.push_back(id);
        };
        for (const auto& [id, folder] : modelFolders()) add(id);
        if (sphinx_->isInstalled()) add("en-US");
        return out;
    }

private:
    // Every language folder that holds a usable model, the first root winning.
    std::vector<std::pair<std::string, fs::path>> modelFolders() const {
        std::vector<std::pair<std::string, fs::path>> out;
        std::error_code ec;
        for (const auto& root : roots_) {
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string id = it->path().filename().string();
                if (!wellFormed(id) || !it->is_directory(ec)) continue;
                if (std::any_of(out.begin(), out.end(), [&](const auto& e) { return key(e.first) == key(id); })) continue;
                if (auto files = SherpaModelFiles::find(it->path()); files && usable(it->path(), *files))
                    out.emplace_back(id, it->path());
            }
            ec.clear();
        }
        return out;
    }

    std::optional<fs::path> modelFolder(const std::string& k) const {
        for (const auto& [id, folder] : modelFolders())
            if (key(id) == k) return folder;
        return std::nullopt;
    }

    // One engine per folder for the whole run, so a model is loaded once.
    std::shared_ptr<SherpaOnlineEngine> engineFor(const fs::path& folder) {
        std::lock_guard lock(mu_);
        auto& e = engines_[folder.string()];
        if (!e) {
            auto files = SherpaModelFiles::find(folder);
            if (!files) return nullptr;
            e = std::make_shared<SherpaOnlineEngine>(std::move(*files));
        }
        return e;
    }

    // Whether the folder's model loads, tried once in a trial process: a model of the
    // wrong shape (an offline model, one without the streaming metadata) makes the
    // library end the process that loads it. The answer holds while the files keep
    // their times and sizes; a trial that cannot run leaves the in-process load to decide.
    bool usable(const fs::path& folder, const SherpaModelFiles& files) const {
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
            std::lock_guard lock(trialMu_);
            auto it = trials_.find(folder.string());
            if (it != trials_.end() && it->second.first == signature) return it->second.second;
        }
        std::vector<std::string> args{trialProgram_.string()};
        for (auto& a : files.toArguments()) args.push_back(std::move(a));
        const auto r = base::TrialProcess::run(args, kTrialSeconds);
        const bool ok = r.end == base::TrialProcess::End::NotRun ||
                        (r.end == base::TrialProcess::End::Exited && (r.exitCode == 0 || r.exitCode == 64));
        std::lock_guard lock(trialMu_);
        trials_[folder.string()] = {signature, ok};
        return ok;
    }

    static constexpr double kTrialSeconds = 60;
    std::vector<fs::path> roots_;
    fs::path trialProgram_;
    mutable std::mutex trialMu_;
    mutable std::map<std::string, std::pair<std::string, bool>> trials_;
    std::shared_ptr<PocketSphinxEngine> sphinx_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<SherpaOnlineEngine>> engines_;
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
