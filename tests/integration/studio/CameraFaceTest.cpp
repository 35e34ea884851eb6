// The camera on real GStreamer and the face requests on real OpenCV, through the
// "studio" channel: videos made at test time from a face photograph stand in for
// the camera.
#include "studio/StudioBridge.h"

#include "fakes/FakePlatform.h"
#include "platform/camera/linux/GstCaptureSession.h"
#include "platform/vision/linux/OpenCvFaceDetector.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

namespace wenmar::studio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The videos, each made when a test first needs it (ctest runs every test in a
// process of its own).
class Videos {
public:
    static fs::path face() { return make("face.avi", "--seconds 8"); }
    static fs::path rolled() { return make("rolled.avi", "--seconds 8 --roll 15"); }
    static fs::path blank() { return make("blank.avi", "--seconds 8 --blank"); }
    static fs::path brief() { return make("brief.avi", "--seconds 1"); }
    static fs::path picture() { return make("face.png", "--png"); }
    static fs::path edge() { return make("edge.png", "--png --shift 330"); }

private:
    static fs::path make(const std::string& name, const std::string& args) {
        // The directory and the map are function statics, so all the makers share them and they
        // last as long as the process: a name asked for twice is built once and its path comes
        // from the map.
        static fakes::TempDir dir;
        static std::map<std::string, fs::path> made;
        if (auto it = made.find(name); it != made.end()) return it->second;
        const auto out = dir / name;
        // The script and output paths go to the shell in single quotes, so neither may contain
        // one; `args` stays unquoted so that it splits into separate options.
        const std::string cmd = std::string("/usr/bin/python3 '") + WENMAR_MAKE_FACE_VIDEO + "' '" + out.string() +
                                "' " + args;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return made[name] = out;
    }
};

platform::linux_::FaceModels models() { return platform::linux_::FaceModels::in(WENMAR_FACE_MODELS_DIR); }

// A GStreamer pipeline description without a sink: filesrc reads the file and decodebin picks the
// demuxer and decoder. The path stands in double quotes, so it must not contain one.
std::string fileSource(const fs::path& video) { return "filesrc location=\"" + video.string() + "\" ! decodebin"; }

// Joins a real capture session and a real detector to a bridge whose loop and web view are fakes.
// A test opens a source, sends the page's camera command and then reads the answers out of the
// scripts the fake web view has recorded.
class CameraFace : public ::testing::Test {
protected:
    // May be called again within a test, but only after bridge.reset(): assigning the new camera
    // and detector destroys the old ones, which the earlier bridge was given through the platform.
    void open(platform::linux_::CameraOptions options) {
        camera = std::make_unique<platform::linux_::GstCaptureSession>(std::move(options));
        faces = std::make_unique<platform::linux_::OpenCvFaceDetector>(models());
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
        // Messages of another type are consumed and dropped, not kept for a later call. Waiting
        // for "camera", for example, also throws away the "face" messages read on the way.
        std::vector<base::Json> got;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            // Work posted to the fake loop runs only here, so without this call no posted message
            // would reach the web view while the test waits.
            fp.loop.drain();
            const std::string head = "window.__studio && window.__studio.on(";
            for (; seen < web->scripts.size(); ++seen) {
                const auto& s = web->scripts[seen];
                // Each script is the head, the JSON and one closing parenthesis; cutting off the
                // head and the last character leaves the JSON. A script that does not parse is
                // skipped, but one shorter than the head would make substr throw.
                auto m = base::parseJson(s.substr(head.size(), s.size() - head.size() - 1));
                if (m && (!type || (*m)["type"] == type)) got.push_back(*m);
            }
            // Checked only after all waiting scripts are read, so the result can hold more than
            // `enough` messages; callers compare with "at least".
            if (got.size() >= enough) break;
            std::this_thread::sleep_for(10ms);
        }
        return got;
    }
    void TearDown() override {
        bridge.reset();  // stops the camera before it goes
    }

    fakes::FakePlatform fp;
    std::unique_ptr<platform::linux_::GstCaptureSession> camera;
    std::unique_ptr<platform::linux_::OpenCvFaceDetector> faces;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<StudioBridge> bridge;
    // Index of the first script not yet read by collect(). It has to go back to 0 whenever
    // web->scripts is cleared, or new messages below the old index would be passed over.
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
        ASSERT_EQ(m["ok"], true) << m.dump();
        EXPECT_EQ(m["pose"], "lm");
        // Roll is in radians: 0.1 is about 5.7 degrees, which leaves room for the slight tilt in
        // the photograph itself.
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
    // Followed from frame to frame: the detector ran for the first frame only.
    bridge->cameraQueue().sync([&] { EXPECT_FALSE(faces->detectedLastFrame()); });
}

TEST_F(CameraFace, ARolledFaceGivesItsRoll) {
    // The photograph's own eye line is tilted a little: the roll is measured against it.
    const auto meanRoll = [&](const fs::path& video) {
        // Runs twice in this test, so the end of the lambda resets the bridge, the read index and
        // the scripts; otherwise the second mean would include messages from the first video.
        openVideo(video);
        camera_(true);
        const auto msgs = collect(30s, 10, "face");
        EXPECT_GE(msgs.size(), 10u);
        double sum = 0;
        for (const auto& m : msgs) {
            EXPECT_EQ(m["ok"], true);
            // A message without a roll adds 0 and would pull the mean towards level, but its "ok"
            // has then already failed the line above.
            sum += m.value("roll", 0.0);
        }
        bridge.reset();
        seen = 0;
        web->scripts.clear();
        return msgs.empty() ? 0.0 : sum / static_cast<double>(msgs.size());
    };
    const double level = meanRoll(Videos::face());
    const double rolled = meanRoll(Videos::rolled());
    EXPECT_NEAR(level, 0.0, 0.1);
    // Subtracting the level mean cancels the photograph's own tilt. 15 degrees is 0.262 radians,
    // and the tolerance of 0.05 is about 2.9 degrees.
    EXPECT_NEAR(rolled - level, 15 * M_PI / 180, 0.05) << rolled << " " << level;
}

TEST_F(CameraFace, ABlankVideoSaysNoFaceFourTimesASecond) {
    openVideo(Videos::blank());
    camera_(true);
    ASSERT_EQ(collect(30s, 1, "camera").size(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    // With SIZE_MAX the collection never ends early, so the messages are counted over the full
    // three seconds.
    const auto msgs = collect(3s, SIZE_MAX, "face");
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GE(msgs.size(), 2u);
    // The limit uses the measured time, so a slow machine does not fail it: 3.0 s / 0.25 s gives
    // 12, and 2 more allow for messages at either end of the span, 14 in all.
    EXPECT_LE(msgs.size(), static_cast<size_t>(span / 0.25) + 2);
    for (const auto& m : msgs) EXPECT_EQ(m, (base::Json{{"type", "face"}, {"ok", false}}));
}

TEST_F(CameraFace, AMissingDeviceOrASourceThatDoesNotParseIsNone) {
    platform::linux_::CameraOptions o;
    o.device = "/dev/wenmar-no-such-video";
    open(o);
    // The status is Authorized although the device path does not exist; the page learns of the
    // failure from the camera message, whose reason is "none".
    EXPECT_EQ(camera->authorizationStatus(), platform::CameraAuthorization::Authorized);
    camera_(true);
    EXPECT_EQ(collect(30s, 1), (std::vector<base::Json>{{{"type", "camera"}, {"ok", false}, {"reason", "none"}}}));
    // The old bridge has to go before open() replaces its camera, and the read index and scripts
    // start afresh so that the first answer is not counted again.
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
    // Compares content and order: first the start, then the end of the one-second video. The
    // second message carries no reason, unlike a start that failed.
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
    // The last of the 30 commands was a stop, so whatever the earlier starts did, nothing may be
    // running once the camera queue has come to this check.
    bridge->cameraQueue().sync([&] { EXPECT_FALSE(camera->isRunning()); });
    // Takes in and discards messages still under way from the short runs, so that the next second
    // shows only what arrives after the stop.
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
    // The frame only points at the matrix's pixels, so the matrix must outlive it. The size is
    // pixels times four bytes, which equals height times row stride because these matrices have no
    // gaps between rows.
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
    // Two bytes per pixel where BGRA needs four: a row of 640 pixels would claim 1280 bytes
    // instead of 2560.
    narrow.bytesPerRow = face.cols * 2;
    for (const auto& f : {wrong, shortBytes, narrow}) {
        auto r = detector.perform(f);
        // A frame that cannot be used still gives a result, only with empty lists; a missing
        // result is kept for failures such as models that cannot be loaded.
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
    // Drops the face followed so far, so the small picture is searched from the beginning and not
    // with a position from a frame of another size.
    detector.forgetFace();
    auto r = detector.perform(frameOf(small));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->landmarks.size(), 1u);
}

TEST(FaceDetector, MissingModelsFailTheRequests) {
    platform::linux_::OpenCvFaceDetector detector({"/nonexistent/a.onnx", "/nonexistent/b.onnx"});
    std::vector<std::uint8_t> bytes(64 * 64 * 4);
    // The frame itself is well formed, 64 rows of 256 bytes being 16384, so the failure can only
    // come from the models. Constructing the detector with bad paths does not fail; the request
    // does.
    platform::VideoFrame f{bytes.data(), bytes.size(), 64, 64, 256};
    EXPECT_FALSE(detector.perform(f));
}

}  // namespace
}  // namespace wenmar::studio
