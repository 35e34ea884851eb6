#include "studio/StudioBridge.h"

#include "base/Loop.h"
#include "base/ScriptJson.h"
#include "platform/camera/CaptureSession.h"
#include "platform/vision/FaceDetector.h"
#include "platform/web/WebView.h"
#include "studio/FaceAnalysis.h"
#include "studio/StudioRecorder.h"
#include "voice/VoiceBridge.h"

#include <algorithm>

namespace wenmar::studio {

namespace {
constexpr double kFaceInterval = 1.0 / 30.0;  // at most 30 analyses a second
// A 30 fps camera's frames jitter around the interval: one a little early still
// counts, and the slots stay an interval apart so the rate never exceeds 30.
constexpr double kFaceSlack = 0.003;
constexpr double kNoneInterval = 0.25;        // at most four "no face" a second
}  // namespace

StudioBridge::StudioBridge(const platform::Platform& platform) : platform_(platform) {
    // Both callbacks hold the bridge by bare pointer. The recorder's destructor still calls the
    // second one, which reads voice_; that works because voice_ is declared before recorder_ and
    // so outlives it.
    recorder_ = std::make_shared<StudioRecorder>(
        platform, [this](const base::Json& m) { send(m); },
        [this](voice::CaptureSink sink) {
            auto voice = voice_.lock();
            if (!voice) return false;
            voice->setCapture(std::move(sink));
            return true;
        });
}

StudioBridge::~StudioBridge() {
    // No frame may reach this bridge once it is gone.
    camQueue_.sync([this] {
        if (!platform_.camera) return;
        platform_.camera->stop();
        platform_.camera->setDelegate(nullptr, nullptr, nullptr);
    });
}

void StudioBridge::onMessage(const base::Json& body) {
    const auto cmd = base::command(body);
    if (!cmd) return;
    if (*cmd == "camera") {
        if (base::flag(body, "on") == true)
            startCamera();
        else
            stopCamera();
    } else if (*cmd == "rec_start") {
        recorder_->recordStart(base::integer(body, "id").value_or(0), base::text(body, "mode").value_or("mirror"));
    } else if (*cmd == "rec_began") {
        recorder_->recordBegan();
    } else if (*cmd == "rec_chunk") {
        if (auto data = base::text(body, "data")) recorder_->recordChunk(*data);
    } else if (*cmd == "rec_stop") {
        recorder_->recordStop();
    } else if (*cmd == "rec_cancel") {
        recorder_->recordCancel();
    }
}

// The script tests window.__studio first, so a message that arrives before the page has set it up
// does nothing.
void StudioBridge::send(const base::Json& message) {
    const auto json = base::scriptJson(message, false);
    if (!json || !platform_.loop) return;
    // Always through the main queue, so messages keep their order behind earlier work.
    platform_.loop->post([weak = weak_from_this(), script = "window.__studio && window.__studio.on(" + *json + ")"] {
        auto self = weak.lock();
        if (!self) return;
        if (auto web = self->webView_.lock()) web->evaluate(script, nullptr);
    });
}

void StudioBridge::startCamera() {
    camWanted_ = true;
    // Reading the status opens the device, which may block: never on the main thread.
    camQueue_.async([this] {
        auto* camera = platform_.camera;
        const auto denied = base::Json{{"type", "camera"}, {"ok", false}, {"reason", "denied"}};
        switch (camera ? camera->authorizationStatus() : platform::CameraAuthorization::Authorized) {
        case platform::CameraAuthorization::Authorized:
            startOnQueue();
            break;
        case platform::CameraAuthorization::NotDetermined:
            camera->requestAccess([weak = weak_from_this(), loop = platform_.loop, denied](bool granted) {
                loop->post([weak, granted, denied] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (granted)
                        self->runCamera();
                    else
                        self->send(denied);
                });
            });
            break;
        case platform::CameraAuthorization::Restricted:
        case platform::CameraAuthorization::Denied:
            send(denied);
            break;
        }
    });
}

void StudioBridge::stopCamera() {
    camWanted_ = false;
    camQueue_.async([this] {
        if (platform_.camera && platform_.camera->isRunning()) platform_.camera->stop();
    });
}

void StudioBridge::runCamera() {
    camQueue_.async([this] { startOnQueue(); });
}

void StudioBridge::startOnQueue() {
    if (!camWanted_) return;  // a stop came in between
    if (!camReady_) {
        if (!configure()) {
            send({{"type", "camera"}, {"ok", false}, {"reason", "none"}});
            return;
        }
        camReady_ = true;
    }
    auto* camera = platform_.camera;
    if (!camera->isRunning()) camera->start();
    send({{"type", "camera"}, {"ok", camera->isRunning()}});
}

bool StudioBridge::configure() {
    auto* camera = platform_.camera;
    if (!camera) return false;
    // captureOutput uses the throttle times without a lock, which is why the camera queue is
    // handed over with the callbacks.
    camera->setDelegate([this](const platform::VideoFrame& frame) { captureOutput(frame); },
                        [this] { send({{"type", "camera"}, {"ok", false}}); }, &camQueue_);
    return camera->configure();
}

void StudioBridge::captureOutput(const platform::VideoFrame& frame) {
    const double now = frame.time;
    if (now - lastFace_ < kFaceInterval - kFaceSlack) return;
    // Before any analysis: a frame that then fails still counts.
    lastFace_ = std::max(lastFace_ + kFaceInterval, now - kFaceSlack);
    if (!platform_.faces) return;
    const auto answers = platform_.faces->perform(frame);
    if (!answers) return;  // the requests failed: nothing is sent
    if (auto message = faceMessage(*answers, frame.width, frame.height)) {
        send(*message);
    } else if (now - lastNone_ > kNoneInterval) {
        lastNone_ = now;
        send({{"type", "face"}, {"ok", false}});
    }
}

}  // namespace wenmar::studio
