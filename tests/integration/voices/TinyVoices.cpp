/*
 * Builds small voice folders for the integration tests. A Python script generates the parts once;
 * each folder function fetches that shared parts folder first, then copies the chosen files into a
 * directory of the test's own under the names a voice folder needs. Tests can therefore alter or
 * omit files without touching the shared parts. The parts are kept between runs, and a stored copy
 * of the script's text decides whether they are still current.
 */
#include "TinyVoices.h"

#include "base/Files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <stdexcept>

extern char** environ;

namespace wenmar::voice::tiny {
namespace {

// Needs at least two arguments: posix_spawn does no PATH search, so args[0] is a full path, and
// args[1] names the failure.
void run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[1] + " failed");
}

void copyPart(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

const fs::path& tinyVoices() {
    // The static's initialiser runs once per process, so later calls skip the lock and the
    // comparison.
    static const fs::path dir = [] {
        fs::path script = WENMAR_MAKE_VOICES;
        fs::path out = fs::path(WENMAR_BINARY_DIR) / "test-voices";
        std::string source = base::readWhole(script).value().str();
        // Test programs run side by side: one makes the parts, the others wait.
        int lock = open((out.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        flock(lock, LOCK_EX);
        auto stamp = base::readWhole(out / "made-by.py");
        if (!stamp || stamp->str() != source) {
            fs::path fresh = out.string() + ".new";
            fs::remove_all(fresh);
            fs::create_directories(fresh);
            run({"/usr/bin/python3", script.string(), fresh.string()});
            // The stamp is written after the script succeeds, and the rename comes last. A run
            // that throws halfway leaves its files in ".new", where the next run deletes them.
            base::atomicWrite(fresh / "made-by.py", source);
            fs::remove_all(out);
            fs::rename(fresh, out);
        }
        flock(lock, LOCK_UN);
        close(lock);
        return out;
    }();
    return dir;
}

fs::path matchaFolder(const fs::path& dir, const std::string& json, const std::string& model,
                      const std::string& vocoder, const std::vector<std::string>& fsts) {
    const fs::path parts = tinyVoices() / "matcha";
    fs::create_directories(dir);
    // Whatever part is chosen, the copy gets the fixed name "model.onnx".
    if (!model.empty()) copyPart(parts / model, dir / "model.onnx");
    if (!vocoder.empty()) copyPart(parts / vocoder, dir / "vocoder.onnx");
    copyPart(parts / "tokens.txt", dir / "tokens.txt");
    copyPart(parts / "lexicon.txt", dir / "lexicon.txt");
    for (const auto& f : fsts) copyPart(parts / f, dir / f);
    if (json != kNoDescription) base::atomicWrite(dir / "voice.json", json);
    return dir;
}

fs::path supertonicFolder(const fs::path& dir, const std::string& json, const std::string& style,
                          const std::string& skip) {
    const fs::path parts = tinyVoices() / "supertonic";
    fs::create_directories(dir);
    for (const char* f : {"duration_predictor.int8.onnx", "text_encoder.int8.onnx", "vector_estimator.int8.onnx",
                          "vocoder.int8.onnx", "tts.json", "unicode_indexer.bin"})
        if (skip != f) copyPart(parts / f, dir / f);
    if (skip != "voice.bin") copyPart(parts / style, dir / "voice.bin");
    if (json != kNoDescription) base::atomicWrite(dir / "voice.json", json);
    return dir;
}

LocalVoice::Setup setupIn(const fs::path& resources) {
    LocalVoice::Setup s;
    s.resources = resources;
    s.trialProgram = WENMAR_VOICE_TRIAL;
    return s;
}

float level(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    // A signed mean, not a loudness: {0.1, 0.1} gives 0.1, but {0.1, -0.1} gives 0.
    return std::accumulate(samples.begin(), samples.end(), 0.0f) / static_cast<float>(samples.size());
}

}  // namespace wenmar::voice::tiny

// onnxruntime keeps a few one-time allocations for the whole run; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\nleak:libsherpa-onnx-c-api.so\n";
}
