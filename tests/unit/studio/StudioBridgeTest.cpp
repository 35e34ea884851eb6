// The "studio" channel's camera commands and the "face" throttles, with a fake
// camera and fake face requests in virtual time.
#include "studio/StudioBridge.h"

#include "fakes/FakeCamera.h"
#include "fakes/FakePlatform.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>

namespace wenmar::studio {
namespace {

using platform::CameraAuthorization;

// Two threads matter here: the bridge's camera queue is a real one, while main-thread work waits
// in the fake loop until it is drained. Tests therefore read results through `settle` or `sent`.
class Studio : public ::testing::Test {
protected:
    Studio() {
        fp.platform.camera = &camera;
        fp.platform.faces = &faces;
        bridge = std::make_shared<StudioBridge>(fp.platform);
        bridge->setWebView(web);
    }

    void post(const base::Json& body) { bridge->onMessage(body); }
    void cameraOn() { post({{"cmd", "camera"}, {"on", true}}); }
    void cameraOff() { post({{"cmd", "camera"}, {"on", false}}); }
    // Waits for the camera queue, then runs the main thread's work.
    void settle() {
        // The queue runs its work in order, so an empty synchronous job returns only after
        // everything queued before it; what that work posted to the main thread is then run by the
        // drain.
        bridge->cameraQueue().sync([] {});
        fp.loop.drain();
    }
    // The messages sent to the page since the last call.
    std::vector<base::Json> sent() {
        settle();
        std::vector<base::Json> out;
        const std::string head = "window.__studio && window.__studio.on(";
        // Starts at `seen` and leaves the scripts in place, so each message is returned once.
        for (size_t i = seen; i < web->scripts.size(); ++i) {
            const auto& s = web->scripts[i];
            EXPECT_EQ(s.rfind(head, 0), 0u) << s;
            out.push_back(*base::parseJson(s.substr(head.size(), s.size() - head.size() - 1)));
        }
        seen = web->scripts.size();
        return out;
    }
    // A frame without pixels. The throttles go by `t`, not by real time, so a test can play
    // seconds of video at once.
    void frameAt(double t) {
        platform::VideoFrame f;
        f.width = 640;
        f.height = 480;
        f.bytesPerRow = 640 * 4;
        f.time = t;
        camera.deliver({}, f);
    }
    // One face with a box and inner lips, enough for the bridge to report `ok` true.
    static platform::FaceRequests oneFace() {
        platform::FaceObservation f;
        f.boundingBox = {0.3, 0.3, 0.4, 0.4};
        platform::FaceLandmarks lm;
        lm.innerLips = platform::FaceRegion{{0.4, 0.3}, {0.6, 0.35}};
        f.landmarks = lm;
        platform::FaceRequests r;
        r.landmarks = {f};
        return r;
    }
    static base::Json cameraMsg(bool ok) { return {{"type", "camera"}, {"ok", ok}}; }
    static base::Json refused(const char* why) { return {{"type", "camera"}, {"ok", false}, {"reason", why}}; }

    fakes::FakePlatform fp;
    fakes::FakeCaptureSession camera;
    fakes::FakeFaceDetector faces;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<StudioBridge> bridge;
    size_t seen = 0;
};

TEST_F(Studio, CameraCommandReadsOnAsABoolean) {
    struct Case {
        base::Json body;
        bool starts;
    } cases[] = {
        {{{"cmd", "camera"}, {"on", true}}, true},
        {{{"cmd", "camera"}, {"on", 1}}, true},
        {{{"cmd", "camera"}, {"on", false}}, false},
        {{{"cmd", "camera"}, {"on", 0}}, false},
        {{{"cmd", "camera"}, {"on", "true"}}, false},
        {{{"cmd", "camera"}, {"on", 2}}, false},
        {{{"cmd", "camera"}}, false},
    };
    for (const auto& c : cases) {
        // Each case has to begin with the camera stopped, and the `sent()` below discards whatever
        // that produced.
        cameraOff();
        settle();
        sent();
        post(c.body);
        const auto msgs = sent();
        EXPECT_EQ(camera.isRunning(), c.starts) << c.body.dump();
        EXPECT_EQ(msgs, c.starts ? std::vector<base::Json>{cameraMsg(true)} : std::vector<base::Json>{})
            << c.body.dump();
    }
    EXPECT_EQ(camera.configures, 1);  // configured once for the run
}

TEST_F(Studio, MalformedMessagesGetNoAnswer) {
    // An array, no command, a command that is not text, and two names with the wrong case: command
    // names are matched exactly.
    for (const base::Json& body : {base::Json::array({1}), base::Json{{"on", true}}, base::Json{{"cmd", 3}, {"on", true}},
                                   base::Json{{"cmd", "Camera"}, {"on", true}}, base::Json{{"cmd", "rec_Stop"}}})
        post(body);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(camera.starts, 0);
}

TEST_F(Studio, AuthorizationDecidesWhetherTheCameraRuns) {
    struct Case {
        CameraAuthorization status;
        bool grant;
        std::vector<base::Json> first, again;
        // How often the user is asked over both starts. It is 1 at most, since the second start
        // finds the earlier answer, and 0 when access was already settled.
        int requests;
    } cases[] = {
        {CameraAuthorization::Authorized, true, {cameraMsg(true)}, {cameraMsg(true)}, 0},
        {CameraAuthorization::NotDetermined, true, {cameraMsg(true)}, {cameraMsg(true)}, 1},
        {CameraAuthorization::NotDetermined, false, {refused("denied")}, {refused("denied")}, 1},
        {CameraAuthorization::Denied, true, {refused("denied")}, {refused("denied")}, 0},
        {CameraAuthorization::Restricted, true, {refused("denied")}, {refused("denied")}, 0},
    };
    for (const auto& c : cases) {
        // Each case gets its own camera and bridge, so an earlier grant or refusal cannot carry
        // over.
        fakes::FakeCaptureSession cam;
        cam.status = c.status;
        cam.grant = c.grant;
        fp.platform.camera = &cam;
        auto b = std::make_shared<StudioBridge>(fp.platform);
        auto view = std::make_shared<fakes::FakeWebView>();
        b->setWebView(view);
        // Two rounds, because asking for access can pass between the camera queue and the main
        // thread more than once before the answer is sent.
        const auto messages = [&] {
            b->cameraQueue().sync([] {});
            fp.loop.drain();
            b->cameraQueue().sync([] {});
            fp.loop.drain();
            std::vector<base::Json> out;
            // 38 is the length of the call's head, and 39 adds its closing bracket.
            for (const auto& s : view->scripts) out.push_back(*base::parseJson(s.substr(38, s.size() - 39)));
            view->scripts.clear();
            return out;
        };
        b->onMessage({{"cmd", "camera"}, {"on", true}});
        EXPECT_EQ(messages(), c.first) << int(c.status) << c.grant;
        b->onMessage({{"cmd", "camera"}, {"on", true}});
        EXPECT_EQ(messages(), c.again) << int(c.status) << c.grant;
        EXPECT_EQ(cam.requests, c.requests);
        EXPECT_EQ(cam.isRunning(), c.first == std::vector<base::Json>{cameraMsg(true)});
        // The bridge uses `cam`, a local of this round, so it has to go first.
        b.reset();
        fp.platform.camera = &camera;  // the fixture's bridge reads the same platform
    }
}

TEST_F(Studio, NoCameraSaysNoneAndTheNextStartConfiguresAgain) {
    camera.configureOK = false;
    cameraOn();
    EXPECT_EQ(sent(), std::vector<base::Json>{refused("none")});
    camera.configureOK = true;
    cameraOn();
    EXPECT_EQ(sent(), std::vector<base::Json>{cameraMsg(true)});
    // A failed setup is not remembered as done: the second start configures again, so a camera
    // connected later can be used.
    EXPECT_EQ(camera.configures, 2);
}

TEST_F(Studio, ASessionThatDoesNotRunSaysSoWithoutReason) {
    camera.startOK = false;
    cameraOn();
    // Access and setup succeeded here, so neither "denied" nor "none" applies and the field is
    // left out altogether.
    EXPECT_EQ(sent(), std::vector<base::Json>{cameraMsg(false)});
}

TEST_F(Studio, StartWhileRunningReportsAgainAndStopReportsNothing) {
    cameraOn();
    cameraOn();
    EXPECT_EQ(sent(), (std::vector<base::Json>{cameraMsg(true), cameraMsg(true)}));
    // The second start is answered from the running session, without starting it again.
    EXPECT_EQ(camera.starts, 1);
    cameraOff();
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(camera.isRunning());
}

TEST_F(Studio, AStopBeforeTheQueuedStartRunsLeavesTheCameraOff) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Holds the camera queue, so that both commands below are surely given before the first one is
    // carried out. A start has to check on the queue whether it is still wanted.
    bridge->cameraQueue().async([&] {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    });
    cameraOn();
    cameraOff();
    {
        // Set under the lock, so the waiting job cannot miss the change between its check and its
        // sleep.
        std::lock_guard lock(mu);
        open = true;
    }
    cv.notify_all();
    // `sent()` also waits for the holding job to finish, which it must before the locals it refers
    // to go away.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(camera.starts, 0);
    EXPECT_FALSE(camera.isRunning());
}

TEST_F(Studio, QuickOnOffLeavesTheLastWish) {
    // How many of these starts really run depends on thread timing, so only the final state is
    // checked: off after the first loop, on after the second.
    for (int i = 0; i < 50; ++i) {
        cameraOn();
        cameraOff();
    }
    settle();
    EXPECT_FALSE(camera.isRunning());
    for (int i = 0; i < 25; ++i) {
        cameraOff();
        cameraOn();
    }
    settle();
    EXPECT_TRUE(camera.isRunning());
    EXPECT_EQ(camera.configures, 1);
}

TEST_F(Studio, TheAccessStatusIsReadOffTheMainThread) {
    cameraOn();
    EXPECT_EQ(sent(), std::vector<base::Json>{cameraMsg(true)});
    // A default id would mean that the status was never read, and the next check would pass
    // without proving anything.
    EXPECT_NE(camera.statusReader(), std::thread::id());
    EXPECT_NE(camera.statusReader(), std::this_thread::get_id());
}

TEST_F(Studio, AnUnpluggedCameraEndsInCameraNotOK) {
    cameraOn();
    sent();
    // No command comes from the page here; the session's end alone has to be reported.
    camera.unplug();
    EXPECT_EQ(sent(), std::vector<base::Json>{cameraMsg(false)});
}

TEST_F(Studio, FacesAreSentAtMostThirtyTimesASecond) {
    cameraOn();
    sent();
    faces.answer(oneFace());
    // Three seconds of frames at a camera's rate, alternately early and late by a
    // jitter: at least `least` and never more than 30 faces a second.
    struct Case {
        double fps, jitter;
        size_t least;
    } cases[] = {
        {30, 0.0001, 28},  // a 30 fps camera: gaps just short of the interval pass
        {30, 0.002, 28},
        {60, 0.0001, 28},  // every other frame
        {31, 0.0001, 0},   // faster than 30: never more than 30
        {45, 0.0005, 0},
        {120, 0.0, 28},
    };
    double start = 100;
    for (const auto& c : cases) {
        for (int i = 0; i < static_cast<int>(3 * c.fps); ++i) frameAt(start + i / c.fps + (i % 2 ? c.jitter : -c.jitter));
        const auto msgs = sent();
        for (const auto& m : msgs) EXPECT_EQ(m["ok"], true);
        // Over three seconds that means 84 to 90 messages where `least` is 28; a `least` of 0
        // checks the upper bound alone.
        EXPECT_GE(msgs.size(), 3 * c.least) << c.fps << " fps";
        EXPECT_LE(msgs.size(), 90u) << c.fps << " fps";
        // Leaves a gap of about 7 s after the last frame, so one case cannot throttle the next.
        start += 10;
    }
    // Two frames 20 ms apart: the second is dropped before any analysis.
    const int before = faces.performed;
    frameAt(200.0);
    frameAt(200.02);
    settle();
    EXPECT_EQ(faces.performed, before + 1);
}

TEST_F(Studio, NoFaceIsSaidAtMostFourTimesASecond) {
    cameraOn();
    sent();
    faces.answer(platform::FaceRequests{});
    for (int i = 0; i < 30; ++i) frameAt(100.0 + i / 30.0 + 0.001);
    const auto msgs = sent();
    // Frames come 1/30 s apart, so the eighth after a message is the first to reach 250 ms: frames
    // 0, 8, 16 and 24 are reported.
    EXPECT_EQ(msgs.size(), 4u);
    for (const auto& m : msgs) EXPECT_EQ(m, (base::Json{{"type", "face"}, {"ok", false}}));
}

TEST_F(Studio, FailedRequestsSendNothingAndLeaveTheNoFaceThrottle) {
    cameraOn();
    sent();
    // The answers are used in order: the first frame's request fails, and the second finds no
    // face.
    faces.answer(std::nullopt);
    faces.answer(platform::FaceRequests{});
    frameAt(100.0);
    // Only 0.1 s after the first frame, so this message would be held back if the failure had
    // started the 250 ms pause.
    frameAt(100.1);  // no face, and the failed frame did not count as one
    EXPECT_EQ(sent(), (std::vector<base::Json>{{{"type", "face"}, {"ok", false}}}));
}

TEST_F(Studio, ModelNaNGivesNotOK) {
    cameraOn();
    sent();
    auto r = oneFace();
    (*r.landmarks[0].landmarks->innerLips)[0].y = std::numeric_limits<double>::quiet_NaN();
    // JSON has no way to write NaN, so a face with such a point must go out as "no face" and not
    // with broken numbers.
    faces.answer(r);
    frameAt(100.0);
    EXPECT_EQ(sent(), (std::vector<base::Json>{{{"type", "face"}, {"ok", false}}}));
}

TEST_F(Studio, MessagesWaitForTheMainQueueAndNeedTheWebView) {
    bridge->send({{"type", "face"}, {"ok", false}});
    EXPECT_TRUE(web->scripts.empty());  // not even when sent from the main thread
    fp.loop.drain();
    EXPECT_EQ(web->scripts, std::vector<std::string>{R"(window.__studio && window.__studio.on({"ok":false,"type":"face"}))"});
    // Drops the last strong reference, which works only because the bridge does not keep the web
    // view alive itself.
    web.reset();
    bridge->send({{"type", "face"}, {"ok", false}});
    fp.loop.drain();  // dropped: the web view is gone
}

}  // namespace
}  // namespace wenmar::studio
