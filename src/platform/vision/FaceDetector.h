#pragma once
#include "platform/Geometry.h"
#include "platform/camera/VideoFrame.h"

#include <optional>
#include <vector>

namespace wenmar::platform {

struct FacePoint {
    double x = 0, y = 0;
};
// Points of one facial feature, in order around it, normalised in the face's
// bounding box (0 to 1 on both axes of the box, origin at its lower left).
using FaceRegion = std::vector<FacePoint>;

struct FaceLandmarks {
    std::optional<FaceRegion> innerLips, outerLips, leftEye, rightEye, leftEyebrow, rightEyebrow, nose;
};

struct FaceObservation {
    // Normalised image coordinates: 0 to 1 on both axes, origin at the lower left.
    Rect boundingBox;
    std::optional<double> yaw, roll, pitch;  // radians
    std::optional<FaceLandmarks> landmarks;
};

// The answers of the two face requests made on one frame: face rectangles (with the
// angles the detector has) and faces with their landmarks.
struct FaceRequests {
    std::vector<FaceObservation> rectangles;
    std::vector<FaceObservation> landmarks;
};

// Performs the face requests on a sequence of frames, so it may follow a face from
// one frame to the next. One caller thread at a time.
class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    // Nothing when the requests cannot be performed at all (no models); a frame that
    // is not usable BGRA gives empty answers.
    virtual std::optional<FaceRequests> perform(const VideoFrame& frame) = 0;
};

}  // namespace wenmar::platform
