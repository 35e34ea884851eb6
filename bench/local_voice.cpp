// Local voices: load time and synthesis real-time factor at 1, 2 and 4 engine threads,
// and what the trial load in a separate process costs at start.
//
//   bench_local_voice                 the tiny generated voices (Matcha and Supertonic)
//   bench_local_voice <voice folder>  a real voice folder (Matcha or Supertonic)
#include "base/Paths.h"
#include "voice/LocalVoice.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Measures how long LocalVoice::init takes with and without a trial program, then how fast the
// loaded voice synthesizes, and prints one row per thread count. main either takes a given voice
// folder or builds two small voices under a temporary root, and hands each folder to bench. bench
// splits that path into a resources folder and a voice name, the two things init is given.
extern char** environ;

namespace fs = std::filesystem;
using wenmar::voice::LocalVoice;

namespace {

// Seconds on the steady clock: only differences between two calls mean anything, and changes to
// the wall clock do not disturb them.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty; 5 values give
// index 2 and 15 give index 7, the true middle, while an even count would give the upper of the
// two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Blocks until the script ends. A failed spawn, death by a signal and a non-zero exit code all
// count as failure.
bool makeTinyVoices(const fs::path& out) {
    // Named strings, because argv holds bare pointers into them until the spawn has returned.
    std::string script = WENMAR_MAKE_VOICES, dir = out.string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), dir.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each pair is the source name, then the name in dir. A source that does not exist makes copy_file
// throw.
void copyInto(const fs::path& from, const fs::path& dir, std::initializer_list<std::pair<const char*, const char*>> files) {
    fs::create_directories(dir);
    for (auto [src, dst] : files) fs::copy_file(from / src, dir / dst, fs::copy_options::overwrite_existing);
}

struct Row {
    int threads;
    double load, loadWithTrial, trial, rtf;
};

// A sentence for the voice: the tiny voices know only a few words.
std::string sentenceFor(const LocalVoice& voice, bool tiny) {
    if (tiny) return "hello hello hello hello";
    // Only the first listed language counts; a voice that is not Supertonic and lists none gets
    // the Chinese sentence.
    bool en = voice.supertonic() || (!voice.languages().empty() && voice.languages()[0] == "en");
    return en ? "The quick brown fox jumps over the lazy dog, and then it rests for a while."
              : "今天天气很好，我们一起去公园散步吧，顺便买一杯咖啡。";
}

void bench(const std::string& title, const fs::path& folder, int rounds, bool tiny) {
    LocalVoice::Setup setup;
    // For root/res/voice, resources becomes root/res and the name becomes voice.
    setup.resources = folder.parent_path();
    const std::string name = folder.filename();
    std::printf("\n%s\n", title.c_str());
    std::printf("threads  load ms  load+trial ms  trial ms  guard share  synth RTF\n");
    for (int threads : {1, 2, 4}) {
        setup.threads = threads;
        std::vector<double> plain, guarded;
        std::shared_ptr<LocalVoice> voice;
        // Alternating, each load with no other engine alive.
        for (int i = 0; i < rounds; ++i) {
            for (bool trial : {false, true}) {
                // Released before the clock starts, so tearing down the previous engine is not
                // timed as part of this load.
                voice.reset();
                setup.trialProgram = trial ? fs::path(WENMAR_VOICE_TRIAL) : fs::path();
                double t0 = now();
                voice = LocalVoice::init(name, setup);
                (trial ? guarded : plain).push_back(now() - t0);
                if (!voice) {
                    std::printf("%7d  the voice cannot be made\n", threads);
                    return;
                }
            }
        }
        // Real-time factor: synthesis time over the duration of the audio it made.
        std::string text = sentenceFor(*voice, tiny);
        // The same test as in sentenceFor, so that a real voice gets the language tag of its
        // sentence.
        bool en = voice->supertonic() || (!voice->languages().empty() && voice->languages()[0] == "en");
        voice->synthesize(text, "", 1, "en");  // warm-up
        double synth = 0, audio = 0;
        for (int i = 0; i < rounds; ++i) {
            double t0 = now();
            auto samples = voice->synthesize(text, "", 1, en ? "en" : "zh-CN");
            synth += now() - t0;
            // Sample count over rate gives seconds: 48000 samples at 24000 Hz are 2 s, and 0.5 s
            // spent making them is a factor of 0.25.
            audio += static_cast<double>(samples.size()) / voice->sampleRate();
        }
        // The trial's cost is the difference of the medians: 100 ms plain and 150 ms guarded give
        // a trial of 50 ms and a guard share of 33%.
        double load = median(plain), withTrial = median(guarded);
        std::printf("%7d  %7.1f  %13.1f  %8.1f  %10.0f%%  %9.4f\n", threads, load * 1e3, withTrial * 1e3,
                    (withTrial - load) * 1e3, 100.0 * (withTrial - load) / withTrial, audio > 0 ? synth / audio : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("command: %s%s%s\n", argv[0], argc > 1 ? " " : "", argc > 1 ? argv[1] : "");
    std::printf("active processors: %ld; the app itself would use %d engine threads\n", sysconf(_SC_NPROCESSORS_ONLN),
                LocalVoice::engineThreads(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))));
    if (argc > 1) {
        // Made absolute first, since a bare relative name has an empty parent path and would leave
        // resources empty.
        fs::path folder = fs::absolute(argv[1]).lexically_normal();
        bench("voice " + folder.string(), folder, 5, false);
        return 0;
    }
    // mkdtemp replaces the X characters in place, so the path is read from tmpl only after the
    // call.
    std::string tmpl = (wenmar::base::paths::temp() / "wenmar-bench-voices-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path root = tmpl;
    if (!makeTinyVoices(root / "parts")) {
        std::fprintf(stderr, "cannot make the tiny voices\n");
        return 1;
    }
    copyInto(root / "parts" / "matcha", root / "res" / "voice",
             {{"model.onnx", "model.onnx"}, {"vocoder.onnx", "vocoder.onnx"}, {"tokens.txt", "tokens.txt"},
              {"lexicon.txt", "lexicon.txt"}});
    copyInto(root / "parts" / "supertonic", root / "res" / "voice-intl",
             {{"duration_predictor.int8.onnx", "duration_predictor.int8.onnx"},
              {"text_encoder.int8.onnx", "text_encoder.int8.onnx"},
              {"vector_estimator.int8.onnx", "vector_estimator.int8.onnx"},
              {"vocoder.int8.onnx", "vocoder.int8.onnx"}, {"tts.json", "tts.json"},
              {"unicode_indexer.bin", "unicode_indexer.bin"}, {"voice.bin", "voice.bin"}});
    std::FILE* f = std::fopen((root / "res" / "voice-intl" / "voice.json").c_str(), "w");
    std::fputs(R"({"type": "supertonic"})", f);
    std::fclose(f);
    bench("tiny Matcha voice", root / "res" / "voice", 15, true);
    bench("tiny Supertonic voice", root / "res" / "voice-intl", 15, true);
    fs::remove_all(root);
    return 0;
}
