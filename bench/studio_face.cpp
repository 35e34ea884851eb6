// Face analysis and camera costs.
//
// Figures:
//   analysis         ms per 640 x 480 frame on 1, 2 and 4 OpenCV threads, following the
//                    face through its mesh ("tracked"), with the detector run first
//                    ("detected"), following with the detector's look for a wider face
//                    ("looking"), and losing the face every frame as it jumps between
//                    two places ("lost"); goal 5 ms tracked and 8 ms for the others on
//                    2 threads
//   camera pipeline  CPU of the GStreamer pipeline (a live 30 fps YUY2 source, as a webcam
//                    gives, converted, scaled, mirrored) over wall time, with frames handed
//                    to the camera queue; then the same with the analysis of every frame
//
// The machine's load is printed with the figures: on a busy machine wall times grow
// while the CPU times stay near what the work costs.
//
// Run: build/dev/bench/bench_studio_face [seconds for the camera, default 10]
#include "base/SerialQueue.h"
#include "platform/camera/linux/GstCaptureSession.h"
#include "platform/vision/linux/OpenCvFaceDetector.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace wenmar;
using namespace wenmar::platform;
using namespace wenmar::platform::linux_;
namespace fs = std::filesystem;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

VideoFrame frameOf(const cv::Mat& m) {
    VideoFrame f;
    f.data = m.data;
    f.size = m.total() * m.elemSize();
    f.width = m.cols;
    f.height = m.rows;
    f.bytesPerRow = static_cast<int>(m.step);
    return f;
}

struct Timing {
    double median = 0, mean = 0, cpu = 0;  // wall ms (median, mean); CPU ms of all threads, mean
};

template <typename F>
Timing timeIt(int n, F&& f) {
    std::vector<double> ms;
    const double c0 = cpuSeconds();
    for (int i = 0; i < n; ++i) {
        const double t0 = wallSeconds();
        f();
        ms.push_back((wallSeconds() - t0) * 1e3);
    }
    Timing t;
    t.cpu = (cpuSeconds() - c0) / n * 1e3;
    for (double v : ms) t.mean += v / n;
    std::nth_element(ms.begin(), ms.begin() + n / 2, ms.end());
    t.median = ms[n / 2];
    return t;
}

void camera(double seconds, OpenCvFaceDetector* analyse) {
    base::SerialQueue queue("bench.camera");
    CameraOptions o;
    o.source = "videotestsrc is-live=true pattern=ball ! video/x-raw,format=YUY2,width=640,height=480,framerate=30/1";
    GstCaptureSession session(o);
    std::atomic<int> frames{0};
    session.setDelegate(
        [&](const VideoFrame& f) {
            ++frames;
            if (analyse) analyse->perform(f);
        },
        nullptr, &queue);
    bool ok = false;
    queue.sync([&] { ok = session.configure() && (session.start(), session.isRunning()); });
    if (!ok) {
        std::printf("camera pipeline: did not start\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int f0 = frames;
    const double c0 = cpuSeconds(), w0 = wallSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = cpuSeconds() - c0, wall = wallSeconds() - w0;
    const int got = frames - f0;
    queue.sync([&] {
        session.stop();
        session.setDelegate(nullptr, nullptr, nullptr);
    });
    std::printf("camera pipeline%s: %.1f fps delivered, CPU %.1f%% of one core (%.2f ms per frame)\n",
                analyse ? " + analysis (2 threads)" : "", got / wall, 100 * cpu / wall, got ? cpu / got * 1e3 : 0.0);
}

}  // namespace

void load() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) > 0) std::printf("load average %.2f on %ld cores\n", l[0], sysconf(_SC_NPROCESSORS_ONLN));
}

int main(int argc, char** argv) {
    load();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto models = FaceModels::in(WENMAR_FACE_MODELS_DIR);
    std::string tmpl = (fs::temp_directory_path() / "wenmar-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path png = fs::path(tmpl) / "face.png";
    const std::string cmd = std::string("/usr/bin/python3 '") + WENMAR_MAKE_FACE_VIDEO + "' '" + png.string() + "' --png";
    if (std::system(cmd.c_str()) != 0) return 1;
    cv::Mat bgr = cv::imread(png.string()), bgra, mirrored;
    fs::remove_all(tmpl);
    if (bgr.empty()) return 1;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    cv::flip(bgra, mirrored, 1);  // as the camera hands it over
    const VideoFrame frame = frameOf(mirrored);
    // The same face 200 px to the side: following one from the other loses it.
    cv::Mat moved(mirrored.size(), mirrored.type());
    const int shift = 200, rest = mirrored.cols - shift;
    mirrored(cv::Rect(0, 0, rest, mirrored.rows)).copyTo(moved(cv::Rect(shift, 0, rest, mirrored.rows)));
    mirrored(cv::Rect(rest, 0, shift, mirrored.rows)).copyTo(moved(cv::Rect(0, 0, shift, mirrored.rows)));
    const VideoFrame away = frameOf(moved);

    std::printf("analysis of one 640 x 480 frame: wall ms median / mean (CPU ms of all threads)\n");
    for (int threads : {1, 2, 4}) {
        OpenCvFaceDetector d(models, threads);
        for (int i = 0; i < 10; ++i) d.perform(frame);  // models loaded, caches warm
        d.perform(frame);
        if (d.detectedLastFrame()) {
            std::printf("  the face is not followed: no figures\n");
            return 1;
        }
        const auto tracked = timeIt(200, [&] { d.perform(frame); });
        const auto detected = timeIt(100, [&] {
            d.forgetFace();
            d.perform(frame);
        });
        // Frame times a look apart: every frame looks while it follows.
        VideoFrame timed = frame;
        const auto looking = timeIt(100, [&] {
            timed.time += 1.0;
            d.perform(timed);
        });
        int n = 0;
        const auto lost = timeIt(100, [&] {
            VideoFrame f = ++n % 2 ? away : frame;
            f.time = timed.time;  // no look due: the loss alone
            d.perform(f);
        });
        std::printf("  %d thread%s: tracked %.2f / %.2f (%.2f)   detected %.2f / %.2f (%.2f)\n"
                    "             looking %.2f / %.2f (%.2f)   lost %.2f / %.2f (%.2f)\n",
                    threads, threads > 1 ? "s" : " ", tracked.median, tracked.mean, tracked.cpu, detected.median,
                    detected.mean, detected.cpu, looking.median, looking.mean, looking.cpu, lost.median, lost.mean,
                    lost.cpu);
    }
    camera(seconds, nullptr);
    OpenCvFaceDetector d(models, 2);
    camera(seconds, &d);
    load();
    return 0;
}
