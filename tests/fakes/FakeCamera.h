#pragma once
#include "base/SerialQueue.h"
#include "platform/camera/CaptureSession.h"
#include "platform/vision/FaceDetector.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wenmar::fakes {

// A camera whose answers the test sets. Frames are handed over with deliver(), on
// the delegate's queue as the real session does.
class FakeCaptureSession final : public platform::CaptureSession {
public:
    platform::CameraAuthorization authorizationStatus() const override {
        std::lock_guard lock(mu);
        statusThread = std::this_thread::get_id();
        return status;
    }
    // The thread that last read the status (the real one opens the device).
    std::thread::id statusReader() const {
        std::lock_guard lock(mu);
        return statusThread;
    }
    void requestAccess(std::function<void(bool)> done) override {
        ++requests;
        // The user answers; later asks see the answer as the status.
        status = grant ? platform::CameraAuthorization::Authorized : platform::CameraAuthorization::Denied;
        done(grant);
    }
    void setDelegate(FrameDelegate d, std::function<void()> interrupted, base::SerialQueue* q) override {
        std::lock_guard lock(mu);
        delegate = std::move(d);
        interrupt = std::move(interrupted);
        queue = q;
    }
    bool configure() override {
        ++configures;
        return configureOK;
    }
    void start() override {
        ++starts;
        if (startOK) running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }

    // A frame of the camera, given to the delegate on its queue (copied).
    void deliver(std::vector<std::uint8_t> bytes, platform::VideoFrame frame) {
        std::lock_guard lock(mu);
        if (!queue || !delegate) return;
        queue->async([this, bytes = std::move(bytes), frame]() mutable {
            FrameDelegate d;
            {
                std::lock_guard lock(mu);
                d = delegate;
            }
            frame.data = bytes.empty() ? nullptr : bytes.data();
            frame.size = bytes.size();
            if (d && running) d(frame);
        });
    }
    // The camera went away while running.
    void unplug() {
        std::lock_guard lock(mu);
        if (!queue) return;
        queue->async([this] {
            running = false;
            std::function<void()> told;
            {
                std::lock_guard lock(mu);
                told = interrupt;
            }
            if (told) told();
        });
    }

    platform::CameraAuthorization status = platform::CameraAuthorization::Authorized;
    bool grant = true;
    bool configureOK = true;
    bool startOK = true;
    std::atomic<int> requests{0}, configures{0}, starts{0}, stops{0};
    std::atomic<bool> running{false};

private:
    mutable std::mutex mu;
    mutable std::thread::id statusThread;
    FrameDelegate delegate;
    std::function<void()> interrupt;
    base::SerialQueue* queue = nullptr;
};

// Face requests that answer what the test queued, one answer per frame (the last one
// again once the queue is empty).
class FakeFaceDetector final : public platform::FaceDetector {
public:
    std::optional<platform::FaceRequests> perform(const platform::VideoFrame&) override {
        std::lock_guard lock(mu);
        ++performed;
        if (!answers.empty()) {
            last = answers.front();
            answers.pop_front();
        }
        return last;
    }
    void answer(std::optional<platform::FaceRequests> a) {
        std::lock_guard lock(mu);
        answers.push_back(std::move(a));
    }
    std::atomic<int> performed{0};

private:
    std::mutex mu;
    std::deque<std::optional<platform::FaceRequests>> answers;
    std::optional<platform::FaceRequests> last = platform::FaceRequests{};
};

}  // namespace wenmar::fakes
