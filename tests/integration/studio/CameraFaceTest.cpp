// The camera on real GStreamer and the face requests on real OpenCV, through the
// "studio" channel: videos made at test time from a face photograph stand in for
// the camera.
#include "studio/StudioBridge.h"

#include "base/SerialQueue.h"
#include "fakes/FakePlatform.h"
#include "platform/camera/linux/GstCaptureSession.h"
#include "platform/vision/linux/OpenCvFaceDetector.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <thread>
#include <unistd.h>

namespace wenmar::studio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The videos, each made when a test first needs it (ctest runs every test in a
// process of its own).
class Videos {
public:
    static fs::path face() { return make("face.avi", "--seconds 8"); }
    static fs::path rolled() { return make("rolled.avi", "--seconds 8 --roll 20"); }
    // A small face turned 20 degrees, and from the second second one twice as wide.
    static fs::path twoFaces() {
        return make("two.avi", "--seconds 6 --face 90,170,240,20 --face 180,460,240 --join 2");
    }
    static fs::path shrinking() { return make("shrinking.avi", "--seconds 6 --face 200,320,240 --shrink 30"); }
    static fs::path faceOf(int width, int x, int y) {
        // The arguments are part of the file name because make() looks videos up by name alone.
        // Under one fixed name, a second width or place would get the first one's picture back.
        // 40, 60, 40 becomes face-40,60,40.png.
        const auto args = std::to_string(width) + "," + std::to_string(x) + "," + std::to_string(y);
        return make("face-" + args + ".png", "--png --face " + args);
    }
    static fs::path blank() { return make("blank.avi", "--seconds 8 --blank"); }
    static fs::path brief() { return make("brief.avi", "--seconds 1"); }
    static fs::path picture() { return make("face.png", "--png"); }
    static fs::path edge() { return make("edge.png", "--png --shift 330"); }

private:
    // Runs the generator script once per name and hands back the stored path after that. The
    // arguments are not part of the key, so a name must stand for one set of arguments. The static
    // folder and map outlive a single test, so paths stay good when several tests run in one
    // process.
    static fs::path make(const std::string& name, const std::string& args) {
        static fakes::TempDir dir;
        static std::map<std::string, fs::path> made;
        if (auto it = made.find(name); it != made.end()) return it->second;
        const auto out = dir / name;
        const std::string cmd = std::string("/usr/bin/python3 '") + WENMAR_MAKE_FACE_VIDEO + "' '" + out.string() +
                                "' " + args;
        // EXPECT, not ASSERT, since a function that returns a value cannot use ASSERT. A failed
        // run marks the test as failed but still returns and remembers the path, so it is not
        // tried again under that name.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return made[name] = out;
    }
};

platform::linux_::FaceModels models() { return platform::linux_::FaceModels::in(WENMAR_FACE_MODELS_DIR); }

// The quotes keep a path with spaces in one piece when GStreamer parses the description. decodebin
// finds the demuxer and decoder by itself, so what comes out is raw video.
std::string fileSource(const fs::path& video) { return "filesrc location=\"" + video.string() + "\" ! decodebin"; }

// Joins the real camera and the real detector through a StudioBridge, with fakes for the rest. A
// test sends the page's command with camera_(), and the answers turn up as scripts in the fake web
// view, where collect() reads them back as JSON.
class CameraFace : public ::testing::Test {
protected:
    void open(platform::linux_::CameraOptions options) {
        camera = std::make_unique<platform::linux_::GstCaptureSession>(std::move(options));
        faces = std::make_unique<platform::linux_::OpenCvFaceDetector>(models());
        // The platform holds plain pointers to objects this fixture owns. A test that calls open()
        // a second time must reset the bridge first, or the old bridge could still use the camera
        // and detector being replaced here.
        fp.platform.camera = camera.get();
        fp.platform.faces = faces.get();
        bridge = std::make_shared<StudioBridge>(fp.platform);
        bridge->setWebView(web);
    }
    void openVideo(const fs::path& video) {
        platform::linux_::CameraOptions o;
        o.source = fileSource(video);
        open(o);
    }
    void camera_(bool on) { bridge->onMessage({{"cmd", "camera"}, {"on", on}}); }

    // Collects the page's messages for a while, or until enough have come.
    std::vector<base::Json> collect(std::chrono::milliseconds span, size_t enough = SIZE_MAX,
                                    const char* type = nullptr) {
        // Reads on from where the last call stopped. Messages of another type are passed over for
        // good: waiting for "camera" also uses up the faces that came before it. When the time
        // runs out, the result is just shorter, so callers check its size.
        std::vector<base::Json> got;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            fp.loop.drain();
            const std::string head = "window.__studio && window.__studio.on(";
            for (; seen < web->scripts.size(); ++seen) {
                const auto& s = web->scripts[seen];
                // Cuts the JSON out of the call by length alone, leaving off the prefix and the
                // closing bracket; the prefix itself is not compared. With the 38-character prefix
                // and {"ok":true}, the script has 50 characters and substr(38, 11) gives the JSON.
                auto m = base::parseJson(s.substr(head.size(), s.size() - head.size() - 1));
                if (m && (!type || (*m)["type"] == type)) got.push_back(*m);
            }
            // Checked only after all waiting scripts are read, so more than `enough` messages can
            // come back.
            if (got.size() >= enough) break;
            std::this_thread::sleep_for(10ms);
        }
        return got;
    }
    // The faces of the next span, each with the seconds since the call. Called as
    // the camera starts, the seconds are (a little more than) the video's own.
    std::vector<std::pair<double, base::Json>> timedFaces(std::chrono::milliseconds span) {
        std::vector<std::pair<double, base::Json>> out;
        const auto t0 = std::chrono::steady_clock::now();
        // Short slices keep the times close: a face gets its time when its slice ends, so it can
        // be a few hundredths of a second late, never early.
        while (std::chrono::steady_clock::now() - t0 < span)
            for (auto& m : collect(20ms, SIZE_MAX, "face"))
                out.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                                 std::move(m));
        return out;
    }
    void TearDown() override {
        bridge.reset();  // stops the camera before it goes
    }

    fakes::FakePlatform fp;
    // Camera and detector are declared before the bridge, so they are also destroyed after it.
    std::unique_ptr<platform::linux_::GstCaptureSession> camera;
    std::unique_ptr<platform::linux_::OpenCvFaceDetector> faces;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<StudioBridge> bridge;
    // Index of the next unread script. It must go back to 0 whenever web->scripts is cleared; left
    // at 50, it would hide the first 50 messages of the next run.
    size_t seen = 0;
};

TEST_F(CameraFace, AFaceVideoGivesPlausibleFaceValues) {
    openVideo(Videos::face());
    camera_(true);
    const auto first = collect(30s, 1, "camera");
    ASSERT_EQ(first, (std::vector<base::Json>{{{"type", "camera"}, {"ok", true}}}));
    const auto msgs = collect(30s, 20, "face");
    ASSERT_GE(msgs.size(), 20u);
    for (const auto& m : msgs) {
        // Must be ASSERT: a message with ok false carries no pose or other values, and reading a
        // missing key of a const Json object is undefined.
        ASSERT_EQ(m["ok"], true) << m.dump();
        EXPECT_EQ(m["pose"], "lm");
        // The roll is in radians, so 0.1 allows just under 6 degrees.
        EXPECT_NEAR(m["roll"].get<double>(), 0.0, 0.1) << m.dump();
        EXPECT_NEAR(m["yaw"].get<double>(), 0.0, 0.3) << m.dump();
        EXPECT_GT(m["width"].get<double>(), 0.2);
        EXPECT_LT(m["width"].get<double>(), 0.7);
        EXPECT_GE(m["open"].get<double>(), 0.0);
        EXPECT_LT(m["open"].get<double>(), 0.15);  // a smile with the teeth showing, no more
        for (const char* eye : {"eyeL", "eyeR"}) {
            EXPECT_GT(m[eye].get<double>(), 0.05) << eye;
            EXPECT_LT(m[eye].get<double>(), 0.8) << eye;
        }
        EXPECT_GT(m["browL"].get<double>(), 0.0);  // brows above the eyes
        EXPECT_GT(m["browR"].get<double>(), 0.0);
        EXPECT_LE(m["smile"].get<double>(), 0.0);
    }
    // Followed from frame to frame: the detector looks only a few times a second.
    std::size_t runs = 0;
    // Read on the camera queue, so that the count is not taken in the middle of a frame handled
    // there.
    bridge->cameraQueue().sync([&] { runs = faces->detectorRuns(); });
    // The extra 300 ms pick up faces that were analysed before the count was read but had not
    // reached the page. They can only raise the total, which makes the limit looser, never
    // stricter.
    const size_t analysed = msgs.size() + collect(300ms, SIZE_MAX, "face").size();
    // Whole-number division: 20 faces and 9 late ones allow 29 / 3 + 2 = 11 detector runs.
    EXPECT_LE(runs, analysed / 3 + 2) << analysed;
    // The video's 30 frames a second give (nearly) 30 faces a second.
    const auto t0 = std::chrono::steady_clock::now();
    // The 8-second video must still be playing here. The 20 faces take about 0.7 s, the late ones
    // 0.3 s and this 3 s, so a longer measurement needs a longer video. The rate is divided by the
    // measured time, since collect() can overrun its span.
    const auto more = collect(3s, SIZE_MAX, "face");
    const double rate = static_cast<double>(more.size()) /
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.1f faces a second\n", rate);
    EXPECT_GE(rate, 26.0);
    EXPECT_LE(rate, 31.0);
}

TEST_F(CameraFace, ARolledFaceGivesItsRollMirrored) {
    // The photograph's own eye line is tilted a little: the roll is measured against it.
    // Turned counter-clockwise, the mirrored picture shows it turned clockwise: the
    // roll is negative, as a mirror shows the user.
    const auto meanRoll = [&](const fs::path& video) {
        openVideo(video);
        camera_(true);
        const auto msgs = collect(30s, 10, "face");
        EXPECT_GE(msgs.size(), 10u);
        double sum = 0;
        for (const auto& m : msgs) {
            EXPECT_EQ(m["ok"], true);
            // The default matters because the EXPECT above does not stop the loop, and a message
            // without a face has no roll.
            sum += m.value("roll", 0.0);
        }
        // The bridge goes before the next openVideo() replaces its camera. The index and the
        // scripts are then cleared together, so the second mean holds no faces of the first video.
        bridge.reset();
        seen = 0;
        web->scripts.clear();
        return msgs.empty() ? 0.0 : sum / static_cast<double>(msgs.size());
    };
    const double level = meanRoll(Videos::face());
    const double rolled = meanRoll(Videos::rolled());
    EXPECT_NEAR(level, 0.0, 0.1);
    // Taking the difference cancels the tilt of the photograph. 20 degrees are 0.349 radians, and
    // the tolerance of 0.05 is about 3 degrees.
    EXPECT_NEAR(rolled - level, -20 * M_PI / 180, 0.05) << rolled << " " << level;
}

TEST_F(CameraFace, FramesComeMirrored) {
    const cv::Mat picture = cv::imread(Videos::picture().string());
    ASSERT_FALSE(picture.empty());
    cv::Mat flipped;
    // Flip code 1 swaps left and right.
    cv::flip(picture, flipped, 1);
    base::SerialQueue queue("test.camera");
    platform::linux_::CameraOptions o;
    o.source = fileSource(Videos::face());
    platform::linux_::GstCaptureSession session(o);
    std::mutex mu;
    cv::Mat got;
    session.setDelegate(
        [&](const platform::VideoFrame& f) {
            std::lock_guard lock(mu);
            // Keeps the first frame only. cvtColor writes into memory of `got`, so the picture no
            // longer depends on the frame's bytes once the callback returns.
            if (got.empty())
                cv::cvtColor(cv::Mat(f.height, f.width, CV_8UC4, const_cast<std::uint8_t*>(f.data),
                                     static_cast<size_t>(f.bytesPerRow)),
                             got, cv::COLOR_BGRA2BGR);
        },
        nullptr, &queue);
    // An ASSERT inside a lambda leaves only the lambda. If the start fails, the test goes on,
    // waits in vain for a frame, and ends at the size check below.
    queue.sync([&] { ASSERT_TRUE(session.configure() && (session.start(), session.isRunning())); });
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The sleep sits in the loop's last clause, after the body has released the lock, so the
    // delegate can take the mutex meanwhile.
    for (bool have = false; !have && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
        std::lock_guard lock(mu);
        have = !got.empty();
    }
    // The delegate refers to `mu` and `got`, which are declared after the session and so destroyed
    // before it. It has to be removed while they still exist.
    queue.sync([&] {
        session.stop();
        session.setDelegate(nullptr, nullptr, nullptr);
    });
    ASSERT_EQ(got.size(), picture.size());
    // cv::abs of a matrix difference is already the absolute difference, so the sum counts it
    // twice: 10 against 30 gives 40. The limits below are in this doubled measure, and [0] takes
    // the blue channel alone.
    const auto difference = [&](const cv::Mat& m) { return cv::mean(cv::abs(got - m) + cv::abs(m - got))[0]; };
    EXPECT_LT(difference(flipped), 6.0);  // the video's compression, no more
    EXPECT_GT(difference(picture), 20.0);
}

TEST_F(CameraFace, TheWidestFaceTakesOverWithinHalfASecond) {
    openVideo(Videos::twoFaces());
    camera_(true);
    ASSERT_EQ(collect(30s, 1, "camera").size(), 1u);
    size_t small = 0, wide = 0;
    double since = 0;  // the wide face is followed from then on
    for (const auto& [t, m] : timedFaces(5500ms)) {
        if (m["ok"] != true) continue;
        const double roll = m.value("roll", 0.0);
        // Any turned face sets the time back to 0, so `since` ends up as the start of the last
        // unbroken run of level faces.
        if (std::abs(roll) > 0.12) since = 0;
        else if (since == 0) since = t;
        // Between 1.9 s and 2.65 s either face is accepted. That covers the half second allowed
        // for the change and the small delay in the times.
        if (t > 0.3 && t < 1.9) {
            ++small;
            // The small face is turned by 0.349 radians and mirrored to a negative roll, so -0.25
            // leaves 0.1 for error.
            EXPECT_LT(roll, -0.25) << "at " << t << " s: " << m.dump();  // the small face, turned
        } else if (t > 2.65) {  // the wider face came at 2 s
            ++wide;
            EXPECT_NEAR(roll, 0.0, 0.12) << "at " << t << " s: " << m.dump();  // the wide face, level
        }
    }
    std::printf("the wide face is followed from %.2f s (it came at 2 s)\n", since);
    // The counts keep the checks in the loop from passing merely because no faces came.
    EXPECT_GE(small, 20u);
    EXPECT_GE(wide, 40u);
}

TEST_F(CameraFace, AShrinkingFaceIsFollowedDownToFortyPixels) {
    // 200 px to 30 px over six seconds: 44 px at 5.5 s.
    openVideo(Videos::shrinking());
    camera_(true);
    ASSERT_EQ(collect(30s, 1, "camera").size(), 1u);
    double last = 0;
    size_t ok = 0;
    for (const auto& [t, m] : timedFaces(6500ms)) {
        if (m["ok"] != true) continue;
        ++ok;
        last = t;
    }
    std::printf("%zu faces, the last at %.2f s\n", ok, last);
    // Six seconds at 30 frames a second are 180 frames, so up to 30 may go without a face.
    EXPECT_GE(ok, 150u);
    EXPECT_GT(last, 5.5);
}

TEST_F(CameraFace, AnMjpegOnlySourceIsDecoded) {
    // What a camera that offers only compressed pictures gives: JPEG frames, not raw.
    platform::linux_::CameraOptions o;
    // avidemux only takes the file apart, so unlike with decodebin the frames arrive still
    // compressed and the session has to decode them.
    o.source = "filesrc location=\"" + Videos::face().string() + "\" ! avidemux";
    open(o);
    camera_(true);
    ASSERT_EQ(collect(30s, 1, "camera"), (std::vector<base::Json>{{{"type", "camera"}, {"ok", true}}}));
    const auto msgs = collect(30s, 10, "face");
    ASSERT_GE(msgs.size(), 10u);
    for (const auto& m : msgs) EXPECT_EQ(m["ok"], true) << m.dump();
}

// What the process holds: open descriptors, and resident memory in MB.
std::pair<size_t, double> holdings() {
    size_t fds = 0;
    // The iterator's own descriptor is counted too, but in every reading, so it cancels out when
    // two are compared.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++fds;
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The second number is resident memory in pages: 25000 pages of 4096 bytes give 102.4 MB.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return {fds, static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6};
}

TEST(CameraSession, FiveHundredStartsAndStopsLeaveNothingBehind) {
    // A live raw camera, and one that offers only MJPEG, so decoding is part of every run.
    for (const char* source :
         {"videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=30/1",
          "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=30/1 ! jpegenc"}) {
        base::SerialQueue queue("test.camera");
        platform::linux_::CameraOptions o;
        o.source = source;
        platform::linux_::GstCaptureSession session(o);
        session.setDelegate([](const platform::VideoFrame&) {}, nullptr, &queue);
        const auto cycle = [&] {
            queue.sync([&] {
                session.start();
                EXPECT_TRUE(session.isRunning());
                session.stop();
            });
        };
        queue.sync([&] { ASSERT_TRUE(session.configure()); });
        for (int i = 0; i < 5; ++i) cycle();  // GStreamer's own first-use allocations
        const auto first = holdings();
        for (int i = 0; i < 500; ++i) cycle();
        // An empty block on the serial queue returns only when everything queued before it has
        // run, so leftovers of the last run are not measured.
        queue.sync([] {});
        const auto after = holdings();
        std::printf("after 500 runs: %zu -> %zu descriptors, %.1f -> %.1f MB resident\n", first.first, after.first,
                    first.second, after.second);
        EXPECT_EQ(after.first, first.first) << source;
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer holds freed memory back on purpose
        // A single leaked 640 x 480 BGRA frame per run would add 1.2 MB each time, about 614 MB in
        // all, far above this limit.
        EXPECT_LT(after.second - first.second, 10.0) << source;
#endif
        queue.sync([&] { session.setDelegate(nullptr, nullptr, nullptr); });
    }
}

TEST_F(CameraFace, ABlankVideoSaysNoFaceFourTimesASecond) {
    openVideo(Videos::blank());
    camera_(true);
    ASSERT_EQ(collect(30s, 1, "camera").size(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    const auto msgs = collect(3s, SIZE_MAX, "face");
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GE(msgs.size(), 2u);
    // Three seconds at four messages a second allow 12, plus 2 for those at the ends of the span.
    EXPECT_LE(msgs.size(), static_cast<size_t>(span / 0.25) + 2);
    for (const auto& m : msgs) EXPECT_EQ(m, (base::Json{{"type", "face"}, {"ok", false}}));
}

TEST_F(CameraFace, AMissingDeviceOrASourceThatDoesNotParseIsNone) {
    platform::linux_::CameraOptions o;
    o.device = "/dev/wenmar-no-such-video";
    open(o);
    // A missing device is not a missing permission: the status stays Authorized, and only starting
    // the camera reports "none".
    EXPECT_EQ(camera->authorizationStatus(), platform::CameraAuthorization::Authorized);
    camera_(true);
    EXPECT_EQ(collect(30s, 1), (std::vector<base::Json>{{{"type", "camera"}, {"ok", false}, {"reason", "none"}}}));
    bridge.reset();
    seen = 0;
    web->scripts.clear();

    platform::linux_::CameraOptions bad;
    bad.source = "wenmar-no-such-element !";
    open(bad);
    camera_(true);
    EXPECT_EQ(collect(30s, 1), (std::vector<base::Json>{{{"type", "camera"}, {"ok", false}, {"reason", "none"}}}));
}

TEST_F(CameraFace, ASourceThatGoesAwayEndsInCameraNotOK) {
    openVideo(Videos::brief());
    camera_(true);
    // The whole messages are compared: a camera that ran and then ended gives ok false without a
    // reason, unlike one that never started.
    EXPECT_EQ(collect(30s, 2, "camera"),
              (std::vector<base::Json>{{{"type", "camera"}, {"ok", true}}, {{"type", "camera"}, {"ok", false}}}));
    bridge->cameraQueue().sync([&] { EXPECT_FALSE(camera->isRunning()); });
}

TEST_F(CameraFace, QuickStartsAndStopsLeaveOnePipelineOrNone) {
    openVideo(Videos::face());
    for (int i = 0; i < 15; ++i) {
        camera_(true);
        camera_(false);
    }
    bridge->cameraQueue().sync([&] { EXPECT_FALSE(camera->isRunning()); });
    // Throws away what was sent before the stop took effect, so that the next line sees only new
    // faces.
    collect(500ms);
    EXPECT_TRUE(collect(1s, SIZE_MAX, "face").empty());  // stopped: no frames
    camera_(true);
    bridge->cameraQueue().sync([&] { EXPECT_TRUE(camera->isRunning()); });
    EXPECT_FALSE(collect(30s, 3, "face").empty());
}

TEST(FaceDetector, BadFramesAndFacesAtTheEdgeAnswerWithoutFailing) {
    platform::linux_::OpenCvFaceDetector detector(models());
    const auto bgra = [](const fs::path& png) {
        cv::Mat img = cv::imread(png.string()), out;
        cv::cvtColor(img, out, cv::COLOR_BGR2BGRA);
        return out;
    };
    // The frame only points at the matrix's pixels, so the matrix must outlive it.
    const auto frameOf = [](const cv::Mat& m) {
        platform::VideoFrame f;
        f.data = m.data;
        f.size = m.total() * m.elemSize();
        f.width = m.cols;
        f.height = m.rows;
        f.bytesPerRow = static_cast<int>(m.step);
        return f;
    };
    const cv::Mat face = bgra(Videos::picture());
    ASSERT_FALSE(face.empty());
    auto good = detector.perform(frameOf(face));
    ASSERT_TRUE(good);
    ASSERT_EQ(good->landmarks.size(), 1u);
    EXPECT_TRUE(good->landmarks[0].landmarks);

    // Wrong format, rows longer than the bytes, a row stride too small: empty answers.
    auto wrong = frameOf(face);
    wrong.format = platform::PixelFormat::Other;
    auto shortBytes = frameOf(face);
    shortBytes.size /= 2;
    auto narrow = frameOf(face);
    // BGRA needs four bytes a pixel: a 640-pixel row takes 2560 bytes, and this claims 1280.
    narrow.bytesPerRow = face.cols * 2;
    for (const auto& f : {wrong, shortBytes, narrow}) {
        auto r = detector.perform(f);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->landmarks.empty());
        EXPECT_TRUE(r->rectangles.empty());
    }
    // Half the face outside the frame: whatever is found, every point is a number.
    detector.forgetFace();
    const cv::Mat edge = bgra(Videos::edge());
    auto cut = detector.perform(frameOf(edge));
    ASSERT_TRUE(cut);
    for (const auto& f : cut->landmarks)
        for (const auto* region : {&f.landmarks->innerLips, &f.landmarks->nose, &f.landmarks->leftEye})
            for (const auto& p : **region) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    // A small frame (not 640 x 480) is analysed too.
    cv::Mat small;
    cv::resize(face, small, {320, 240});
    // Without this the detector could go on from the face of the previous, larger frame instead of
    // searching afresh.
    detector.forgetFace();
    auto r = detector.perform(frameOf(small));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->landmarks.size(), 1u);
}

TEST(FaceDetector, FacesDownToFortyPixelsAreFoundWithinASecond) {
    for (const auto& [width, x, y] : std::vector<std::tuple<int, int, int>>{
             {200, 320, 240}, {94, 320, 240}, {77, 320, 240}, {60, 320, 240}, {48, 200, 300}, {40, 320, 240},
             {40, 60, 40}, {40, 600, 440}}) {
        // A new detector for each case, so no face is carried over from the one before.
        platform::linux_::OpenCvFaceDetector detector(models());
        cv::Mat img = cv::imread(Videos::faceOf(width, x, y).string()), bgra;
        ASSERT_FALSE(img.empty());
        cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
        platform::VideoFrame f{bgra.data, bgra.total() * 4, bgra.cols, bgra.rows, static_cast<int>(bgra.step)};
        std::optional<platform::FaceObservation> found;
        for (int i = 0; i < 30 && !found; ++i) {
            // The time is made up: 30 tries at 30 frames a second are the one second allowed,
            // however long the machine takes.
            f.time = i / 30.0;
            auto r = detector.perform(f);
            ASSERT_TRUE(r);
            if (!r->landmarks.empty()) found = r->landmarks.front();
        }
        ASSERT_TRUE(found) << width << " px at " << x << "," << y;
        // The box is a fraction of the frame, hence the 640. The tolerance grows with the face: 12
        // px at 40, 60 px at 200.
        EXPECT_NEAR(found->boundingBox.width * 640, width, width * 0.3) << width << " px";
        EXPECT_NEAR(found->boundingBox.midX() * 640, x, width * 0.3) << width << " px";
    }
}

TEST(FaceDetector, AFaceThatJumpsIsFoundAgainAtItsNewPlace) {
    // Two frames at each place: the first loses the face and finds where it went,
    // the second follows it there.
    platform::linux_::OpenCvFaceDetector detector(models());
    std::vector<cv::Mat> frames;
    for (int x : {170, 470}) {
        cv::Mat img = cv::imread(Videos::faceOf(120, x, 240).string()), bgra;
        ASSERT_FALSE(img.empty());
        cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
        frames.push_back(bgra);
    }
    const auto run = [&](int place) {
        const cv::Mat& m = frames[place];
        platform::VideoFrame f{m.data, m.total() * 4, m.cols, m.rows, static_cast<int>(m.step)};
        const auto before = detector.detectorRuns();
        auto r = detector.perform(f);
        EXPECT_LE(detector.detectorRuns(), before + 1);  // one look a frame at most
        // No answer becomes an empty one, so the size checks fail instead of reading a missing
        // value.
        return r ? *r : platform::FaceRequests{};
    };
    const auto near = [](const platform::FaceObservation& o, int x) {
        // The two places are 300 px apart, so 40 px cannot confuse them.
        return std::abs(o.boundingBox.midX() * 640 - x) < 40;
    };
    ASSERT_EQ(run(0).landmarks.size(), 1u);
    for (int jump = 1; jump <= 6; ++jump) {
        const int place = jump % 2, x = place ? 470 : 170;
        const auto lost = run(place);
        // After a jump the first frame gives only a rectangle at the new place. The second gives
        // landmarks there without another detector run.
        EXPECT_TRUE(lost.landmarks.empty()) << "jump " << jump;
        ASSERT_EQ(lost.rectangles.size(), 1u) << "jump " << jump;
        EXPECT_TRUE(near(lost.rectangles[0], x)) << "jump " << jump;
        const auto followed = run(place);
        ASSERT_EQ(followed.landmarks.size(), 1u) << "jump " << jump;
        EXPECT_TRUE(near(followed.landmarks[0], x)) << "jump " << jump;
        EXPECT_FALSE(detector.detectedLastFrame());
    }
}

TEST(FaceDetector, MissingModelsFailTheRequests) {
    platform::linux_::OpenCvFaceDetector detector({"/nonexistent/a.onnx", "/nonexistent/b.onnx"});
    std::vector<std::uint8_t> bytes(64 * 64 * 4);
    // The frame itself is well formed, with 64 * 4 = 256 bytes a row, so only the models can be
    // the cause. The result is then no answer at all, where a bad frame gives an empty one.
    platform::VideoFrame f{bytes.data(), bytes.size(), 64, 64, 256};
    EXPECT_FALSE(detector.perform(f));
}

}  // namespace
}  // namespace wenmar::studio
