#pragma once
#include "platform/camera/VideoFrame.h"

#include <functional>

namespace wenmar::base {
class SerialQueue;
}

namespace wenmar::platform {

enum class CameraAuthorization { NotDetermined, Restricted, Denied, Authorized };

// The camera: its access status, and one capture session configured at most once,
// that delivers 640 x 480 BGRA frames, mirrored, on the queue its delegate names.
// Late frames are discarded, never queued: at most one delivery waits on the queue.
class CaptureSession {
public:
    using FrameDelegate = std::function<void(const VideoFrame&)>;
    virtual ~CaptureSession() = default;

    virtual CameraAuthorization authorizationStatus() const = 0;
    // Asks the user for access; the answer comes on a thread of the platform's.
    virtual void requestAccess(std::function<void(bool granted)> done) = 0;

    // Frames go to delegate on queue; interrupted is called there when a running
    // session stops by itself (the camera went away, the source ended). Clearing the
    // delegate (nullptr) guarantees no call follows once this returns.
    virtual void setDelegate(FrameDelegate delegate, std::function<void()> interrupted, base::SerialQueue* queue) = 0;

    // The rest on the delegate's queue only. configure builds the session (true when
    // ready); start blocks until it runs or fails.
    virtual bool configure() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

}  // namespace wenmar::platform
