#pragma once
#include "base/Json.h"
#include "base/SerialQueue.h"
#include "platform/Platform.h"
#include "platform/camera/VideoFrame.h"

#include <atomic>
#include <memory>

namespace wenmar::platform {
class WebView;
}

namespace wenmar::voice {
class VoiceBridge;
}

namespace wenmar::studio {

class StudioRecorder;

// The page channel "studio": the user's face through the camera, sent as numbers,
// and the page's recordings. One for the whole run, made with std::make_shared.
class StudioBridge : public std::enable_shared_from_this<StudioBridge> {
public:
    explicit StudioBridge(const platform::Platform& platform);
    ~StudioBridge();
    StudioBridge(const StudioBridge&) = delete;
    StudioBridge& operator=(const StudioBridge&) = delete;

    void setWebView(std::weak_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
    // A message of the page on this bridge's channel (main thread).
    void onMessage(const base::Json& body);
    void setVoice(std::weak_ptr<voice::VoiceBridge> voice) { voice_ = std::move(voice); }

    // Sends a message to the page; any thread (the work is done on the main thread).
    void send(const base::Json& message);
    // The camera queue "wenmar.studio.camera" (tests wait on it).
    base::SerialQueue& cameraQueue() { return camQueue_; }
    // The recordings ("rec_start" … "rec_cancel").
    StudioRecorder& recorder() { return *recorder_; }

private:
    void startCamera();
    void stopCamera();
    void runCamera();
    void startOnQueue();  // runCamera's work, on camQueue
    bool configure();
    void captureOutput(const platform::VideoFrame& frame);

    const platform::Platform& platform_;
    std::weak_ptr<platform::WebView> webView_;
    std::weak_ptr<voice::VoiceBridge> voice_;
    // Camera queue only: configured, and the media times of the two throttles.
    bool camReady_ = false;
    double lastFace_ = 0;
    double lastNone_ = 0;
    // Written on the main thread, read on the camera queue.
    std::atomic<bool> camWanted_{false};
    std::shared_ptr<StudioRecorder> recorder_;
    // Last, so it is the first to go: its remaining tasks still find every field.
    // Its tasks hold the bridge by pointer for that reason: the bridge finishes them
    // before it goes.
    base::SerialQueue camQueue_{"wenmar.studio.camera"};
};

}  // namespace wenmar::studio
