#pragma once
#include "platform/vision/FaceDetector.h"

#include <optional>
#include <vector>

namespace wenmar::platform {

// Points of the 468-point face mesh that outline each landmark region, in order
// around it (mesh numbering: "left" is the face's own left).
struct MeshRegionIndices {
    static const std::vector<int>& innerLips();
    static const std::vector<int>& outerLips();
    static const std::vector<int>& leftEye();
    static const std::vector<int>& rightEye();
    static const std::vector<int>& leftEyebrow();
    static const std::vector<int>& rightEyebrow();
    static const std::vector<int>& nose();
};
constexpr int kMeshPoints = 468;

// Head roll and yaw from five face points in image pixels (y down): the roll is the
// angle of the line from the right eye to the left eye with y up; the yaw is where the
// nose tip lies between the two sides of the face (0 in the middle, positive toward
// larger x), as an angle. Nothing when the points are not finite or coincide.
struct HeadAngles {
    double roll = 0, yaw = 0;
};
std::optional<HeadAngles> headAngles(FacePoint rightEye, FacePoint leftEye, FacePoint nose,
                                     FacePoint rightSide, FacePoint leftSide);

// A face with landmarks from the mesh's points in image pixels (y down) of a frame of
// width x height: its bounding box is the mesh's, every region is normalised in it
// (origin at the lower left), and it has the mesh's roll and yaw. Nothing when a point
// is not finite or the box is empty.
std::optional<FaceObservation> faceFromMesh(const std::vector<FacePoint>& mesh, int width, int height);

}  // namespace wenmar::platform
