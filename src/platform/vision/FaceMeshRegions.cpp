/*
 * Turns a face mesh in image pixels into a face observation with a bounding box, landmark regions,
 * roll and yaw. faceFromMesh() checks the points and finds their extent, picks out each region
 * through the index tables, and passes averaged eye outlines with three single points to
 * headAngles(). The order of a table is the order of the points in its region, and each index must
 * stay below kMeshPoints because lookups are not range checked.
 */
#include "platform/vision/FaceMeshRegions.h"

#include <algorithm>
#include <cmath>

namespace wenmar::platform {

const std::vector<int>& MeshRegionIndices::innerLips() {
    static const std::vector<int> v{78, 191, 80, 81, 82, 13, 312, 311, 310, 415,
                                    308, 324, 318, 402, 317, 14, 87, 178, 88, 95};
    return v;
}
const std::vector<int>& MeshRegionIndices::outerLips() {
    static const std::vector<int> v{61, 185, 40, 39, 37, 0, 267, 269, 270, 409,
                                    291, 375, 321, 405, 314, 17, 84, 181, 91, 146};
    return v;
}
const std::vector<int>& MeshRegionIndices::leftEye() {
    static const std::vector<int> v{263, 466, 388, 387, 386, 385, 384, 398,
                                    362, 382, 381, 380, 374, 373, 390, 249};
    return v;
}
const std::vector<int>& MeshRegionIndices::rightEye() {
    static const std::vector<int> v{33, 246, 161, 160, 159, 158, 157, 173,
                                    133, 155, 154, 153, 145, 144, 163, 7};
    return v;
}
const std::vector<int>& MeshRegionIndices::leftEyebrow() {
    static const std::vector<int> v{276, 283, 282, 295, 285, 336, 296, 334, 293, 300};
    return v;
}
const std::vector<int>& MeshRegionIndices::rightEyebrow() {
    static const std::vector<int> v{46, 53, 52, 65, 55, 107, 66, 105, 63, 70};
    return v;
}
const std::vector<int>& MeshRegionIndices::nose() {
    // The bridge down to the tip, then round the nostrils.
    static const std::vector<int> v{168, 6, 197, 195, 5, 4, 1, 19, 94, 2, 98, 64, 48, 278, 294, 327};
    return v;
}

namespace {

bool finite(FacePoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// `idx` must not be empty, since its size is the divisor, and its entries must lie inside `mesh`.
FacePoint mean(const std::vector<FacePoint>& mesh, const std::vector<int>& idx) {
    FacePoint m;
    for (int i : idx) {
        m.x += mesh[i].x;
        m.y += mesh[i].y;
    }
    m.x /= static_cast<double>(idx.size());
    m.y /= static_cast<double>(idx.size());
    return m;
}

}  // namespace

std::optional<HeadAngles> headAngles(FacePoint rightEye, FacePoint leftEye, FacePoint nose,
                                     FacePoint rightSide, FacePoint leftSide) {
    for (auto p : {rightEye, leftEye, nose, rightSide, leftSide})
        if (!finite(p)) return std::nullopt;
    const double ex = leftEye.x - rightEye.x, ey = leftEye.y - rightEye.y;
    const double sx = leftSide.x - rightSide.x, sy = leftSide.y - rightSide.y;
    const double span = sx * sx + sy * sy;
    if (ex == 0 && ey == 0) return std::nullopt;
    if (span <= 0) return std::nullopt;
    HeadAngles a;
    // Pixel y runs down, so ey is negated. With the right eye at (100, 120) and the left at (200,
    // 100), this is atan2(20, 100), about 0.2 radians.
    a.roll = std::atan2(-ey, ex);
    // 0 at the right side of the face, 1 at its left; 0.5 faces the camera.
    const double t = ((nose.x - rightSide.x) * sx + (nose.y - rightSide.y) * sy) / span;
    // The clamp keeps asin() in its domain when the nose projects beyond a side, and the sign
    // factor keeps positive yaw toward larger x even if the left side has the smaller x. With
    // sides at x 100 and 300 and the nose at 250, all at one height, t is 0.75, `toward` is 0.5
    // and the yaw is about 0.52 radians.
    const double toward = std::clamp(2 * t - 1, -1.0, 1.0) * (sx >= 0 ? 1 : -1);
    a.yaw = std::asin(toward);
    return a;
}

std::optional<FaceObservation> faceFromMesh(const std::vector<FacePoint>& mesh, int width, int height) {
    // The size test is what allows the fixed indices further down; points beyond the first
    // kMeshPoints are ignored.
    if (static_cast<int>(mesh.size()) < kMeshPoints || width <= 0 || height <= 0) return std::nullopt;
    double x0 = mesh[0].x, x1 = x0, y0 = mesh[0].y, y1 = y0;
    for (int i = 0; i < kMeshPoints; ++i) {
        const auto p = mesh[i];
        if (!finite(p)) return std::nullopt;
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    // Both extents are divisors when the regions are normalised, so a flat mesh has to stop here.
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    const double W = width, H = height;
    FaceObservation face;
    // Normalised image coordinates, y up: the box's lower edge is the mesh's largest y.
    face.boundingBox = Rect{x0 / W, 1 - y1 / H, (x1 - x0) / W, (y1 - y0) / H};
    const auto region = [&](const std::vector<int>& idx) {
        FaceRegion r;
        r.reserve(idx.size());
        // The y axis is flipped here: a point at y1 gets 0 and one at y0 gets 1, while x keeps its
        // direction.
        for (int i : idx) r.push_back({(mesh[i].x - x0) / (x1 - x0), (y1 - mesh[i].y) / (y1 - y0)});
        return r;
    };
    FaceLandmarks lm;
    lm.innerLips = region(MeshRegionIndices::innerLips());
    lm.outerLips = region(MeshRegionIndices::outerLips());
    lm.leftEye = region(MeshRegionIndices::leftEye());
    lm.rightEye = region(MeshRegionIndices::rightEye());
    lm.leftEyebrow = region(MeshRegionIndices::leftEyebrow());
    lm.rightEyebrow = region(MeshRegionIndices::rightEyebrow());
    lm.nose = region(MeshRegionIndices::nose());
    face.landmarks = std::move(lm);
    // The face's sides at the cheeks, level with the nose (234 right, 454 left).
    if (auto a = headAngles(mean(mesh, MeshRegionIndices::rightEye()), mean(mesh, MeshRegionIndices::leftEye()),
                            mesh[1], mesh[234], mesh[454])) {
        // When headAngles() gives nothing, roll and yaw stay unset and the face is still returned.
        face.roll = a->roll;
        face.yaw = a->yaw;
    }
    return face;
}

}  // namespace wenmar::platform
