#pragma once
#include "platform/camera/CaptureSession.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GstElement GstElement;

namespace wenmar::platform::linux_ {

// What the camera's access status is on Linux, where nobody is asked: a device that
// exists but cannot be opened for lack of rights (EACCES, EPERM) is denied; every
// other case counts as authorised, and a missing camera shows when configuring.
CameraAuthorization cameraAuthorizationFor(bool deviceExists, int openErrno);

struct CameraOptions {
    // A GStreamer source description that replaces v4l2src (WENMAR_CAMERA), e.g.
    // "filesrc location=face.avi ! decodebin"; empty: the device below.
    std::string source;
    std::string device = "/dev/video0";
    // The media clock frames are stamped with (Loop::now).
    std::function<double()> clock;
};

// The capture session on GStreamer: source (a device prefers raw 640 x 480) ->
// decoding where the source is compressed -> conversion -> 640 x 480 BGRA ->
// mirrored -> appsink that keeps only the newest frame.
class GstCaptureSession final : public CaptureSession {
public:
    explicit GstCaptureSession(CameraOptions options);
    ~GstCaptureSession() override;
    GstCaptureSession(const GstCaptureSession&) = delete;
    GstCaptureSession& operator=(const GstCaptureSession&) = delete;

    CameraAuthorization authorizationStatus() const override;
    void requestAccess(std::function<void(bool granted)> done) override;
    void setDelegate(FrameDelegate delegate, std::function<void()> interrupted, base::SerialQueue* queue) override;
    bool configure() override;
    void start() override;
    void stop() override;
    bool isRunning() const override { return running_; }

    // The pipeline text built for the source (for tests and diagnostics).
    std::string description() const;

private:
    struct Callbacks;
    void newSample();
    void deliverLatest(double time);
    void ended(unsigned generation);
    bool build();
    void teardown();

    CameraOptions options_;
    bool configured_ = false;
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> pending_{false};
    std::atomic<unsigned> generation_{0};
    mutable std::mutex mu_;
    FrameDelegate delegate_;
    std::function<void()> interrupted_;
    base::SerialQueue* queue_ = nullptr;
};

}  // namespace wenmar::platform::linux_
