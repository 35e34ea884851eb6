#include "platform/camera/linux/GstCaptureSession.h"

#include "base/SerialQueue.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wenmar::platform::linux_ {

namespace {

// A camera's formats in the order they are wanted: raw 640 x 480 needs no decoding
// and no scaling; many cameras offer only MJPEG (or H.264) above that size.
constexpr const char* kDeviceFormats =
    " ! video/x-raw,width=640,height=480;image/jpeg,width=640,height=480;video/x-raw;image/jpeg;video/x-h264";

// decodebin passes raw video through and decodes what is compressed. The flip's
// video-direction mirrors; its older "method" property does nothing on 1.22.
constexpr const char* kConvert =
    " ! decodebin ! videoconvert ! videoscale"
    " ! video/x-raw,format=BGRA,width=640,height=480,pixel-aspect-ratio=1/1"
    " ! videoflip video-direction=horiz"
    " ! appsink name=wenmar_sink drop=true max-buffers=1 sync=true"
    " caps=video/x-raw,format=BGRA,width=640,height=480";

// Starting a file or device can take a moment; a source that needs longer counts as failed.
constexpr GstClockTime kStartWait = 10 * GST_SECOND;

// Initialises GStreamer once per process; later calls get the first result, even a failure.
bool gstReady() {
    static const bool ready = [] {
        GError* err = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &err);
        if (err) {
            std::fprintf(stderr, "wenmar: GStreamer: %s\n", err->message);
            g_error_free(err);
        }
        return ok;
    }();
    return ready;
}

}  // namespace

// Denied needs a device that exists and refuses permission. A missing or busy one counts as
// authorized, and a missing one then fails in configure.
CameraAuthorization cameraAuthorizationFor(bool deviceExists, int openErrno) {
    if (deviceExists && (openErrno == EACCES || openErrno == EPERM)) return CameraAuthorization::Denied;
    return CameraAuthorization::Authorized;
}

struct GstCaptureSession::Callbacks {
    static GstFlowReturn newSample(GstAppSink*, gpointer self) {
        static_cast<GstCaptureSession*>(self)->newSample();
        return GST_FLOW_OK;
    }
    static GstBusSyncReply busMessage(GstBus*, GstMessage* msg, gpointer self) {
        auto* s = static_cast<GstCaptureSession*>(self);
        const auto type = GST_MESSAGE_TYPE(msg);
        if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS) {
            if (type == GST_MESSAGE_ERROR) {
                GError* err = nullptr;
                gst_message_parse_error(msg, &err, nullptr);
                std::fprintf(stderr, "wenmar: camera: %s\n", err ? err->message : "error");
                if (err) g_error_free(err);
            }
            const unsigned gen = s->generation_;
            std::lock_guard lock(s->mu_);
            if (s->queue_) s->queue_->async([s, gen] { s->ended(gen); });
        }
        // A dropped message is ours to release: it holds a reference to its pipeline.
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }
};

GstCaptureSession::GstCaptureSession(CameraOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = [] { return static_cast<double>(g_get_monotonic_time()) / 1e6; };
}

GstCaptureSession::~GstCaptureSession() { teardown(); }

CameraAuthorization GstCaptureSession::authorizationStatus() const {
    // A source given as a pipeline text has no device whose permissions could be checked.
    if (!options_.source.empty()) return CameraAuthorization::Authorized;
    struct stat st {};
    if (::stat(options_.device.c_str(), &st) != 0) return cameraAuthorizationFor(false, 0);
    // Opened just to learn whether it may be, and closed again at once. The error is saved before
    // close can overwrite errno.
    const int fd = ::open(options_.device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int err = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    return cameraAuthorizationFor(true, err);
}

void GstCaptureSession::requestAccess(std::function<void(bool granted)> done) {
    // Nobody is asked on Linux: the answer is the status, on a thread of its own.
    const bool granted = authorizationStatus() == CameraAuthorization::Authorized;
    // Captures no pointer to the session, so the answer can still come after the session is gone.
    std::thread([done = std::move(done), granted] { done(granted); }).detach();
}

void GstCaptureSession::setDelegate(FrameDelegate delegate, std::function<void()> interrupted,
                                    base::SerialQueue* queue) {
    std::lock_guard lock(mu_);
    delegate_ = std::move(delegate);
    interrupted_ = std::move(interrupted);
    // Without a delegate the queue goes too, which keeps newSample and busMessage from posting
    // more work.
    queue_ = delegate_ ? queue : nullptr;
}

std::string GstCaptureSession::description() const {
    if (options_.source.empty()) return std::string("v4l2src name=wenmar_src") + kDeviceFormats + kConvert;
    return options_.source + kConvert;
}

bool GstCaptureSession::configure() {
    if (configured_) return true;
    if (!gstReady()) return false;
    if (options_.source.empty()) {
        struct stat st {};
        if (::stat(options_.device.c_str(), &st) != 0) return false;  // no camera
    }
    // The first start uses this pipeline; later ones build their own.
    configured_ = build();
    return configured_;
}

// Makes the pipeline without starting it. The members are set at the very end, so a failure leaves
// them null and the local references released.
bool GstCaptureSession::build() {
    GError* err = nullptr;
    GstElement* pipe = gst_parse_launch(description().c_str(), &err);
    // The parser can return a pipeline along with an error; that counts as a failure here, and the
    // partial pipeline is released.
    if (err) {
        std::fprintf(stderr, "wenmar: camera source: %s\n", err->message);
        g_error_free(err);
        if (pipe) gst_object_unref(pipe);
        return false;
    }
    if (!pipe) return false;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "wenmar_sink");
    if (!sink) {
        gst_object_unref(pipe);
        return false;
    }
    if (options_.source.empty()) {
        if (GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "wenmar_src")) {
            // Set as a property, so the path is not parsed as pipeline syntax.
            g_object_set(src, "device", options_.device.c_str(), nullptr);
            gst_object_unref(src);
        }
    }
    GstAppSinkCallbacks cb{};
    cb.new_sample = &Callbacks::newSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, this, nullptr);
    GstBus* bus = gst_element_get_bus(pipe);
    gst_bus_set_sync_handler(bus, &Callbacks::busMessage, this, nullptr);
    gst_object_unref(bus);
    pipeline_ = pipe;
    // Keeps the reference that gst_bin_get_by_name returned; teardown gives it back.
    sink_ = sink;
    return true;
}

void GstCaptureSession::teardown() {
    if (!pipeline_) return;
    // Going to NULL comes first: it ends the streaming threads, so no callback is using the sink
    // when it is released.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    sink_ = nullptr;
}

void GstCaptureSession::start() {
    if (!configured_ || running_) return;
    // Every run gets a pipeline of its own: a source that links its pads as they come
    // (decodebin) links only once, and the old run's messages stay with the old pipeline.
    if (!pipeline_ && !build()) return;
    // Raised before the pipeline plays, so that this run's messages carry its number. The first
    // start makes it 1, the stop 2, the next start 3; a late message stamped 1 is then ignored.
    ++generation_;
    running_ = true;
    auto change = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    // The change may go on in the background, so this blocks the queue until it settles, ten
    // seconds at most.
    if (change != GST_STATE_CHANGE_FAILURE) change = gst_element_get_state(pipeline_, nullptr, nullptr, kStartWait);
    // SUCCESS, or NO_PREROLL for a live source; FAILURE, or still ASYNC after the wait, is no start.
    if (change == GST_STATE_CHANGE_FAILURE || change == GST_STATE_CHANGE_ASYNC) {
        running_ = false;
        // An error posted during the failed start is now out of date, so it does not also call
        // interrupted.
        ++generation_;
        teardown();
    }
}

void GstCaptureSession::stop() {
    if (!running_) return;
    running_ = false;
    ++generation_;
    teardown();
}

void GstCaptureSession::ended(unsigned generation) {
    if (generation != generation_ || !running_) return;  // a message of an earlier run
    // Stops before telling, so the callback finds the session at rest and may start it again.
    stop();
    std::function<void()> told;
    {
        std::lock_guard lock(mu_);
        told = interrupted_;
    }
    // Called on a copy with the lock released, so the callback may itself call setDelegate.
    if (told) told();
}

void GstCaptureSession::newSample() {
    std::lock_guard lock(mu_);
    // The queue is tested first, so without one pending_ is not left set with nobody to clear it.
    // A sample that comes while a delivery waits stays in the sink for that delivery.
    if (!queue_ || pending_.exchange(true)) return;  // one delivery waits at most
    const double time = options_.clock();
    queue_->async([this, time] {
        // Cleared before the pull, so a sample arriving while the delegate works queues the next
        // delivery.
        pending_ = false;
        deliverLatest(time);
    });
}

void GstCaptureSession::deliverLatest(double time) {
    FrameDelegate delegate;
    {
        std::lock_guard lock(mu_);
        delegate = delegate_;
    }
    // The run may have ended, or the delegate been cleared, while this waited on the queue.
    if (!delegate || !sink_ || !running_) return;
    // A zero timeout returns at once when no picture is there, so the queue is not held up.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0);
    if (!sample) return;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstMapInfo map;
    // Mapping comes last in the chain, so the branch is entered, and the unmap reached, only with
    // a mapped buffer.
    if (buffer && caps && gst_video_info_from_caps(&info, caps) && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        VideoFrame frame;
        frame.data = map.data;
        frame.size = map.size;
        frame.width = GST_VIDEO_INFO_WIDTH(&info);
        frame.height = GST_VIDEO_INFO_HEIGHT(&info);
        // For 640 BGRA pixels without padding this is 640 * 4 = 2560 bytes.
        frame.bytesPerRow = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        frame.format = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRA ? PixelFormat::BGRA : PixelFormat::Other;
        frame.time = time;
        delegate(frame);
        gst_buffer_unmap(buffer, &map);
    }
    // Buffer and caps were borrowed from the sample, so this one release covers them.
    gst_sample_unref(sample);
}

}  // namespace wenmar::platform::linux_
