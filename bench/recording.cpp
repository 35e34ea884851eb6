// The recording's media costs: the merge against the recording's length (the picture is
// copied, so it should grow linearly and stay far below real time) and the audio writer's
// cost per second of sound. Fixtures are made with the ffmpeg program in a temporary folder.
//   build/dev/bench/bench_recording [seconds...]   (default 6 60 600)
#include "base/Loop.h"
#include "base/Paths.h"
#include "platform/media/linux/LinuxMedia.h"
#include "studio/StudioAudio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace wenmar;
namespace fs = std::filesystem;

namespace {

// A loop that runs nothing: posted functions are dropped, timers come back null and both clocks
// read 0. Code that waits for a callback from it would wait forever.
struct Clock final : base::Loop {
    void post(Fn) override {}
    base::TimerHandle after(double, Fn) override { return nullptr; }
    base::TimerHandle every(double, Fn) override { return nullptr; }
    double now() const override { return 0; }
    double wallNow() const override { return 0; }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Writes `length` seconds of stereo 48 kHz sound through the timeline; returns the time taken.
double writeSound(const fs::path& path, double length, platform::AudioFileWriterFactory& files) {
    Clock clock;
    auto b = platform::PcmBuffer::make(platform::AudioFormat::standard(48000, 2), 4096);
    for (uint32_t i = 0; i < 4096; ++i) {
        // Left gets a ramp between 0 and 0.2985 (frame 1: 37 / 200 * 0.3 = 0.0555), right a
        // constant -0.2, so the two channels differ and neither is silent.
        b->setSample(i, 0, 0.3f * float((i * 37) % 200) / 200.0f);
        b->setSample(i, 1, -0.2f);
    }
    b->setFrameLength(4096);
    // The clock starts once the buffer is filled, so the figure covers opening the writer, the
    // writes and finish(), not making the samples.
    auto t0 = std::chrono::steady_clock::now();
    studio::StudioAudio audio(path, 0, files, clock);
    // Only whole buffers are written, so the sound can run slightly past `length`: 60 s is
    // 2,880,000 frames, which takes 704 buffers or 2,883,584 frames.
    for (int64_t at = 0; at < int64_t(length * 48000); at += 4096)
        audio.write(*b, platform::AudioTime{double(at) / 48000, true, at, 48000});
    audio.finish();
    return seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> lengths;
    for (int i = 1; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
    if (lengths.empty()) lengths = {6, 60, 600};
    std::string tmpl = (base::paths::temp() / "wenmar-bench-rec-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `tmpl` must be writable and holds the real folder name
    // only after this call.
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path dir = tmpl;
    auto files = platform::linux_::makeAudioFileWriterFactory();
    auto composer = platform::linux_::makeMediaComposer();

    double writeTime = writeSound(dir / "cost.m4a", 60, *files);
    std::printf("audio writer: %.2f ms per second of sound (60 s stereo 48 kHz, 4096-frame buffers)\n",
                writeTime * 1000 / 60);

    std::printf("%10s %12s %10s\n", "video s", "merge s", "ratio");
    for (double len : lengths) {
        auto video = dir / "page.mp4", sound = dir / "sound.m4a", out = dir / "movie.mp4";
        std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -t " +
                          std::to_string(len) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                          video.string() + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        // Each length reuses the same file names. ffmpeg overwrites the video through -y; the
        // sound of the previous length is removed here.
        fs::remove(sound);
        // The sound is one second longer than the picture, so the merge is given tracks of unequal
        // length.
        writeSound(sound, len + 1, *files);
        // Making the fixtures stays outside the timing; only combine() is measured. It returns a
        // value that tests true on failure.
        auto t0 = std::chrono::steady_clock::now();
        auto failure = composer->combine({video, sound, 0.8, out});
        double took = seconds(t0);
        if (failure) {
            std::fprintf(stderr, "merge failed: %s\n", failure->description.c_str());
            return 1;
        }
        // The last column is merge time per second of video: 0.3 s for a 60 s video gives 0.0050.
        // Linear growth shows as a ratio that stays level from row to row.
        std::printf("%10.0f %12.3f %10.4f\n", len, took, took / len);
        fs::remove(out);
    }
    fs::remove_all(dir);
    return 0;
}
