#include "platform/vision/linux/OpenCvFaceDetector.h"

#include "platform/vision/FaceMeshRegions.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace wenmar::platform::linux_ {

namespace {

constexpr int kDetectorSize = 128;
constexpr int kMeshSize = 192;
constexpr float kMinScore = 0.75f;  // detector confidence for a face
constexpr float kMinPresence = 0.5f;  // mesh's confidence that the crop still holds a face
constexpr double kCropScale = 1.5;  // the mesh crop around the face box
// The detector sees the whole frame at 128 px and so misses faces under about an
// eighth of it; squares of the frame at twice that scale find faces down to 40 px.
// One look per frame: the whole frame, then a square, the whole frame, the next square.
constexpr int kTileSide = 256;
// While a face is followed the detector still looks this often, so a wider face
// that comes into view takes over.
constexpr double kLookInterval = 0.15;  // seconds
// A followed face wider than this needs no squares: a wider one shows whole.
constexpr float kSmallFace = 110;
constexpr float kWiderBy = 1.1f;  // a new face must be this much wider to take over

// A detected face in image pixels (y down): the box centre and size, and six points:
// right eye, left eye, nose tip, mouth, right ear, left ear.
struct Detection {
    float score = 0;
    cv::Point2f center;
    cv::Size2f size;
    std::array<cv::Point2f, 6> points;
};

// The square of the frame the mesh looks at: centre, side and turn (radians, y down).
struct Crop {
    cv::Point2f center;
    float side = 0;
    float angle = 0;
};

// The clamp keeps exp() within float range. A raw score of about 1.1 (ln 3) gives the detector's
// limit of 0.75.
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-std::clamp(x, -80.0f, 80.0f))); }

// Shared area over joint area, 0 when both boxes are empty. Two 10 x 10 boxes set 5 apart sideways
// share 50 of 150, about 0.33.
float iou(const Detection& a, const Detection& b) {
    const cv::Rect2f ra(a.center.x - a.size.width / 2, a.center.y - a.size.height / 2, a.size.width, a.size.height);
    const cv::Rect2f rb(b.center.x - b.size.width / 2, b.center.y - b.size.height / 2, b.size.width, b.size.height);
    const float inter = (ra & rb).area();
    const float uni = ra.area() + rb.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

bool finite(cv::Point2f p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Maps crop pixels (u, v) to frame pixels.
cv::Matx23f cropToFrame(const Crop& c) {
    // k is frame pixels per crop pixel, and the offsets put the crop's middle (96, 96) on
    // c.center. With side 384, angle 0 and centre (500, 300), k is 2 and crop pixel (0, 0) falls
    // on (308, 108).
    const float k = c.side / kMeshSize, cs = std::cos(c.angle), sn = std::sin(c.angle);
    const float h = kMeshSize / 2.0f;
    return {k * cs, -k * sn, c.center.x - h * k * cs + h * k * sn,
            k * sn, k * cs, c.center.y - h * k * sn - h * k * cs};
}

FacePoint toFace(cv::Point2f p) { return {p.x, p.y}; }

}  // namespace

FaceModels FaceModels::in(const std::filesystem::path& folder) {
    return {folder / "blazeface-front-128.onnx", folder / "facemesh-468.onnx"};
}

struct OpenCvFaceDetector::Impl {
    FaceModels models;
    bool tried = false;
    bool loaded = false;
    cv::dnn::Net detector, mesh;
    std::vector<cv::String> detectorOutputs{"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"};
    std::optional<Crop> tracked;
    float trackedWidth = 0;  // the followed face's box width, pixels
    std::optional<double> lastLook;  // frame time the detector last ran while following
    unsigned step = 0;  // where the looks are in their round
    bool detected = false;
    std::size_t detectorRuns = 0;
    cv::Mat letterbox, rgb, input, crop, cropRgb;

    bool load() {
        // Loading is tried once and a failure is remembered, so the files are not read, nor the
        // message printed, again for later frames.
        if (tried) return loaded;
        tried = true;
        try {
            detector = cv::dnn::readNetFromONNX(models.detector.string());
            mesh = cv::dnn::readNetFromONNX(models.mesh.string());
            loaded = !detector.empty() && !mesh.empty();
        } catch (const cv::Exception& e) {
            std::fprintf(stderr, "wenmar: face models: %s\n", e.what());
            loaded = false;
        }
        if (!loaded) std::fprintf(stderr, "wenmar: face analysis is off: the face models do not load\n");
        return loaded;
    }

    // The detector on the part roi of the frame; the faces in frame pixels.
    std::vector<Detection> detect(const cv::Mat& frame, const cv::Rect& roi) {
        ++detectorRuns;
        // Scaled down by area (a 5x smaller frame sampled point by point loses small
        // faces), centred on black.
        const float fit = static_cast<float>(kDetectorSize) / std::max(roi.width, roi.height);
        const int sw = std::clamp(static_cast<int>(std::lround(roi.width * fit)), 1, kDetectorSize);
        const int sh = std::clamp(static_cast<int>(std::lround(roi.height * fit)), 1, kDetectorSize);
        const int ix = (kDetectorSize - sw) / 2, iy = (kDetectorSize - sh) / 2;
        const float sx = static_cast<float>(sw) / roi.width, sy = static_cast<float>(sh) / roi.height;
        letterbox.create(kDetectorSize, kDetectorSize, CV_8UC4);
        letterbox.setTo(cv::Scalar::all(0));
        cv::Mat inner = letterbox(cv::Rect(ix, iy, sw, sh));
        cv::resize(frame(roi), inner, inner.size(), 0, 0, cv::INTER_AREA);
        cv::cvtColor(letterbox, rgb, cv::COLOR_BGRA2RGB);
        rgb.convertTo(input, CV_32FC3, 1.0 / 127.5, -1.0);
        const int shape[] = {1, kDetectorSize, kDetectorSize, 3};
        detector.setInput(cv::Mat(4, shape, CV_32F, input.ptr<float>()));
        std::vector<cv::Mat> out;
        detector.forward(out, detectorOutputs);
        std::vector<Detection> found;
        if (out.size() != 4) return found;
        // 16 x 16 cells with 2 anchors each, then 8 x 8 cells with 6.
        const struct { int scores, boxes, cells, anchors; } layers[] = {{0, 2, 16, 2}, {1, 3, 8, 6}};
        for (const auto& l : layers) {
            const cv::Mat& s = out[l.scores];
            const cv::Mat& b = out[l.boxes];
            const int count = l.cells * l.cells * l.anchors;
            if (s.total() < static_cast<size_t>(count) || b.total() < static_cast<size_t>(count) * 16) continue;
            const float* sp = s.ptr<float>();
            const float* bp = b.ptr<float>();
            for (int i = 0; i < count; ++i) {
                const float score = sigmoid(sp[i]);
                if (!(score > kMinScore)) continue;
                const int cell = i / l.anchors;
                const float ax = (cell % l.cells + 0.5f) / l.cells * kDetectorSize;
                const float ay = (cell / l.cells + 0.5f) / l.cells * kDetectorSize;
                const float* r = bp + static_cast<size_t>(i) * 16;
                const auto back = [&](float x, float y) {
                    return cv::Point2f((x - ix) / sx + roi.x, (y - iy) / sy + roi.y);
                };
                Detection d;
                d.score = score;
                d.center = back(ax + r[0], ay + r[1]);
                d.size = {r[2] / sx, r[3] / sy};
                for (int k = 0; k < 6; ++k) d.points[k] = back(ax + r[4 + 2 * k], ay + r[5 + 2 * k]);
                bool ok = finite(d.center) && std::isfinite(d.size.width) && std::isfinite(d.size.height) &&
                          d.size.width > 0 && d.size.height > 0;
                for (auto& p : d.points) ok = ok && finite(p);
                if (ok) found.push_back(d);
            }
        }
        // Overlapping boxes of one face: the best scored stands for them.
        std::sort(found.begin(), found.end(), [](const Detection& a, const Detection& b) { return a.score > b.score; });
        std::vector<Detection> kept;
        for (const auto& d : found)
            if (std::none_of(kept.begin(), kept.end(), [&](const Detection& k) { return iou(k, d) > 0.3f; }))
                kept.push_back(d);
        return kept;
    }

    // The squares of the frame that the looks go through between looks at the whole.
    static std::vector<cv::Rect> tiles(int w, int h) {
        std::vector<cv::Rect> out;
        const int side = std::min({kTileSide, w, h});
        // Neighbours overlap by half a square, so a face up to that size lies whole in one.
        const auto starts = [side](int length) {
            std::vector<int> v;
            const int n = std::max(1, (2 * length + side - 1) / side - 1);
            for (int i = 0; i < n; ++i) v.push_back(n == 1 ? (length - side) / 2 : (length - side) * i / (n - 1));
            return v;
        };
        for (int y : starts(h))
            for (int x : starts(w)) out.emplace_back(x, y, side, side);
        return out;
    }

    // One look of the detector: the whole frame or, every other time, the next square
    // (only where small faces are wanted).
    std::vector<Detection> look(const cv::Mat& frame, bool small) {
        const unsigned k = step++;
        if (!small || k % 2 == 0 || frame.cols <= kTileSide * 1.25)
            return detect(frame, {0, 0, frame.cols, frame.rows});
        const auto squares = tiles(frame.cols, frame.rows);
        return detect(frame, squares[(k / 2) % squares.size()]);
    }

    // Runs the mesh on the crop; the points in frame pixels, or nothing when the
    // crop holds no face.
    std::optional<std::vector<FacePoint>> runMesh(const cv::Mat& frame, const Crop& c) {
        // The matrix leads from crop to frame, hence WARP_INVERSE_MAP, which makes warpAffine()
        // use it as given. The same matrix later carries the mesh points back to the frame.
        const cv::Matx23f m = cropToFrame(c);
        cv::warpAffine(frame, crop, m, {kMeshSize, kMeshSize}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT);
        cv::cvtColor(crop, cropRgb, cv::COLOR_BGRA2RGB);
        mesh.setInput(cv::dnn::blobFromImage(cropRgb, 1.0 / 255.0));
        std::vector<cv::Mat> out;
        mesh.forward(out, std::vector<cv::String>{"output_mesh", "output_faceflag"});
        if (out.size() != 2 || out[0].total() < kMeshPoints * 3 || out[1].total() < 1) return std::nullopt;
        const float presence = out[1].ptr<float>()[0];
        // A NaN presence also fails this test and counts as no face.
        if (!(presence >= kMinPresence)) return std::nullopt;
        const float* p = out[0].ptr<float>();
        std::vector<FacePoint> points(kMeshPoints);
        for (int i = 0; i < kMeshPoints; ++i) {
            // Each point takes three floats; the first two are its position in crop pixels and the
            // third is not used.
            const float u = p[3 * i], v = p[3 * i + 1];
            if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
            points[i] = {m(0, 0) * u + m(0, 1) * v + m(0, 2), m(1, 0) * u + m(1, 1) * v + m(1, 2)};
        }
        return points;
    }

    static Crop cropOf(const Detection& d) {
        Crop c;
        c.center = d.center;
        c.side = std::max(d.size.width, d.size.height) * static_cast<float>(kCropScale);
        // The line from right eye to left eye gives the turn, so a tilted head appears level in
        // the crop.
        const cv::Point2f e = d.points[1] - d.points[0];
        c.angle = std::atan2(e.y, e.x);
        return c;
    }

    // The crop for the next frame: the mesh's extent, upright along its eye corners.
    static std::optional<Crop> cropOf(const std::vector<FacePoint>& mesh) {
        // The points are measured along axes turned with the line between these two, so the square
        // fits a tilted face. Extents of 100 by 140 give a side of 210.
        const auto& r = mesh[33];
        const auto& l = mesh[263];
        const float angle = static_cast<float>(std::atan2(l.y - r.y, l.x - r.x));
        const float cs = std::cos(angle), sn = std::sin(angle);
        float u0 = 1e30f, u1 = -1e30f, v0 = 1e30f, v1 = -1e30f;
        for (const auto& p : mesh) {
            const float u = static_cast<float>(p.x) * cs + static_cast<float>(p.y) * sn;
            const float v = -static_cast<float>(p.x) * sn + static_cast<float>(p.y) * cs;
            u0 = std::min(u0, u);
            u1 = std::max(u1, u);
            v0 = std::min(v0, v);
            v1 = std::max(v1, v);
        }
        const float side = std::max(u1 - u0, v1 - v0) * static_cast<float>(kCropScale);
        // An extent below about 5.3 pixels gives a side under 8 and no crop, so the next frame
        // goes to the detector.
        if (!std::isfinite(side) || side < 8) return std::nullopt;
        const float uc = (u0 + u1) / 2, vc = (v0 + v1) / 2;
        // The middle was found in the turned axes and is rotated back to frame axes here.
        return Crop{{uc * cs - vc * sn, uc * sn + vc * cs}, side, angle};
    }

    static FaceObservation rectangleOf(const Detection& d, int w, int h) {
        FaceObservation f;
        const double bw = d.size.width, bh = d.size.height;
        // With y down, the lower edge is centre plus half the height. For h 480, centre 200 and
        // height 120 that is 260, giving 1 - 260 / 480, about 0.46. Nothing is clamped, so a box
        // may reach outside 0 to 1.
        f.boundingBox = Rect{(d.center.x - bw / 2) / w, 1 - (d.center.y + bh / 2) / h, bw / w, bh / h};
        if (auto a = headAngles(toFace(d.points[0]), toFace(d.points[1]), toFace(d.points[2]), toFace(d.points[4]),
                                toFace(d.points[5]))) {
            f.roll = a->roll;
            f.yaw = a->yaw;
        }
        return f;
    }
};

OpenCvFaceDetector::OpenCvFaceDetector(FaceModels models, int threads) : impl_(std::make_unique<Impl>()) {
    impl_->models = std::move(models);
    // OpenCV keeps this setting for the whole process, so it affects other OpenCV work as well.
    cv::setNumThreads(std::max(threads, 1));
}

OpenCvFaceDetector::~OpenCvFaceDetector() = default;

// The models stay loaded; just the crop is dropped, so the next usable frame starts with
// detection.
void OpenCvFaceDetector::forgetFace() { impl_->tracked.reset(); }

bool OpenCvFaceDetector::detectedLastFrame() const { return impl_->detected; }

std::size_t OpenCvFaceDetector::detectorRuns() const { return impl_->detectorRuns; }

std::optional<FaceRequests> OpenCvFaceDetector::perform(const VideoFrame& frame) {
    auto& s = *impl_;
    if (!s.load()) return std::nullopt;
    FaceRequests answer;
    s.detected = false;
    if (!frame.isUsableBGRA()) return answer;
    const cv::Mat image(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.data),
                        static_cast<size_t>(frame.bytesPerRow));
    try {
        std::optional<std::vector<FacePoint>> points;
        std::vector<Detection> found;
        const auto widest = [&]() -> const Detection* {
            const Detection* w = nullptr;  // of equal widths, the first
            for (const auto& d : found)
                if (!w || d.size.width > w->size.width) w = &d;
            return w;
        };
        const auto report = [&] {
            for (const auto& d : found) answer.rectangles.push_back(Impl::rectangleOf(d, frame.width, frame.height));
        };
        if (s.tracked) {
            // Following a face; now and then a look for a wider one, which then gets the mesh.
            Crop crop = *s.tracked;
            const bool due = !s.lastLook || frame.time - *s.lastLook >= kLookInterval || frame.time < *s.lastLook;
            if (due) {
                s.lastLook = frame.time;
                s.detected = true;
                found = s.look(image, s.trackedWidth < kSmallFace);
                report();
                const Detection* w = widest();
                const cv::Point2f off = w ? w->center - crop.center : cv::Point2f();
                const bool same = w && std::hypot(off.x, off.y) < crop.side / 2;
                if (w && !same && w->size.width > s.trackedWidth * kWiderBy) crop = Impl::cropOf(*w);
            }
            points = s.runMesh(image, crop);
            if (!points) {
                // Lost. One look (unless this frame had it) finds where it went; its
                // mesh waits for the next frame, so no frame runs three networks.
                s.tracked.reset();
                if (!due) {
                    s.detected = true;
                    found = s.look(image, false);
                    report();
                }
                if (const Detection* w = widest()) {
                    s.tracked = Impl::cropOf(*w);
                    s.trackedWidth = w->size.width;
                }
                return answer;
            }
        } else {
            s.detected = true;
            found = s.look(image, true);
            report();
            if (const Detection* w = widest()) points = s.runMesh(image, Impl::cropOf(*w));
        }
        if (points) {
            s.tracked = Impl::cropOf(*points);
            if (auto face = faceFromMesh(*points, frame.width, frame.height)) {
                s.trackedWidth = static_cast<float>(face->boundingBox.width * frame.width);
                if (answer.rectangles.empty()) {
                    FaceObservation r = *face;
                    r.landmarks.reset();
                    answer.rectangles.push_back(std::move(r));
                }
                answer.landmarks.push_back(std::move(*face));
            } else {
                s.tracked.reset();
            }
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "wenmar: face analysis: %s\n", e.what());
        s.tracked.reset();
        return std::nullopt;
    }
    return answer;
}

}  // namespace wenmar::platform::linux_
