/*
 * Reduces one frame's face detection to a flat JSON message of mouth, eye, brow and head values.
 * Shape values are measured in the face box's own units, while the head pose is worked out in
 * image pixels, where both axes have the same scale. Features that were not found are left out, or
 * the pose falls back to the detector's own angles. No state is kept between frames.
 */
#include "studio/FaceAnalysis.h"

#include <algorithm>
#include <cmath>

namespace wenmar::studio {

using platform::FaceObservation;
using platform::FacePoint;
using platform::FaceRegion;
using platform::Rect;

std::optional<Rect> regionBox(const std::optional<FaceRegion>& region) {
    // A single point has no extent, so it yields no box.
    if (!region || region->size() < 2) return std::nullopt;
    double x0 = region->front().x, x1 = x0, y0 = region->front().y, y1 = y0;
    for (const auto& p : *region) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<FacePoint> regionCenter(const std::optional<FaceRegion>& region, const Rect& bb, int width,
                                      int height) {
    // Each point is scaled from the face box to the image and then averaged. With a box at x 0.25
    // of width 0.5 in a 1280-pixel image, a point at 0.5 lands on 640.
    if (!region || region->empty()) return std::nullopt;
    FacePoint c;
    for (const auto& p : *region) {
        c.x += width * (bb.minX() + p.x * bb.width);
        c.y += height * (bb.minY() + p.y * bb.height);
    }
    const double n = static_cast<double>(region->size());
    return FacePoint{c.x / n, c.y / n};
}

namespace {

double midY(const Rect& r) { return r.y + r.height / 2; }

// The widest face; of equal widths, the first.
const FaceObservation* widest(const std::vector<FaceObservation>& faces) {
    const FaceObservation* chosen = nullptr;
    for (const auto& f : faces)
        if (!chosen || f.boundingBox.width > chosen->boundingBox.width) chosen = &f;
    return chosen;
}

// The shoelace formula gives the area of the inner lip outline, so the points must follow the
// contour; abs() makes the direction irrelevant. Area over width is the mean opening, then scaled
// by 1.5: an outline 0.4 wide with area 0.04 gives 0.15. With fewer than 3 points or no width, the
// box height stands in, or 0 without a box.
double mouthOpening(const std::optional<FaceRegion>& inner, const std::optional<Rect>& box) {
    if (inner && inner->size() >= 3 && box && box->width > 0) {
        double sum = 0;
        const size_t n = inner->size();
        for (size_t i = 0; i < n; ++i) {
            const auto& a = (*inner)[i];
            const auto& b = (*inner)[(i + 1) % n];
            sum += a.x * b.y - b.x * a.y;
        }
        return std::abs(sum) * 0.5 / box->width * 1.5;
    }
    return box ? box->height : 0.0;
}

// Compares the mean height of the two mouth corners with the highest lip point, y growing upward.
// The result is never above 0 and nears it as the corners rise: corners at 0.30, top at 0.36 and
// width 0.4 give -0.15.
std::optional<double> smile(const std::optional<FaceRegion>& outer, const std::optional<Rect>& box) {
    if (!outer || outer->size() < 5 || !box || !(box->width > 0)) return std::nullopt;
    const FacePoint* left = &outer->front();
    const FacePoint* right = &outer->front();
    double top = outer->front().y;
    for (const auto& p : *outer) {
        if (p.x < left->x) left = &p;
        if (p.x > right->x) right = &p;
        top = std::max(top, p.y);
    }
    return ((left->y + right->y) * 0.5 - top) / box->width;
}

bool allFinite(const base::Json& message) {
    for (const auto& [key, value] : message.items())
        if (value.is_number_float() && !std::isfinite(value.get<double>())) return false;
    return true;
}

}  // namespace

std::optional<base::Json> faceMessage(const platform::FaceRequests& answers, int width, int height) {
    const FaceObservation* face = widest(answers.landmarks);
    // Only the widest face is considered; if it has no landmarks, a narrower one is not tried.
    if (!face || !face->landmarks) return std::nullopt;
    const FaceObservation* rectangle = widest(answers.rectangles);
    const auto& lm = *face->landmarks;

    base::Json msg = {{"type", "face"}, {"ok", true}};
    const auto I = regionBox(lm.innerLips), O = regionBox(lm.outerLips);
    const auto EL = regionBox(lm.leftEye), ER = regionBox(lm.rightEye);
    msg["open"] = mouthOpening(lm.innerLips, I);
    msg["width"] = O ? O->width : 0.0;
    // A zero width would divide by zero, so the key is left out and readers must cope with its
    // absence.
    if (EL && EL->width > 0) msg["eyeL"] = EL->height / EL->width;
    if (ER && ER->width > 0) msg["eyeR"] = ER->height / ER->width;
    if (auto s = smile(lm.outerLips, O)) msg["smile"] = *s;
    if (auto BL = regionBox(lm.leftEyebrow); BL && EL) msg["browL"] = midY(*BL) - midY(*EL);
    if (auto BR = regionBox(lm.rightEyebrow); BR && ER) msg["browR"] = midY(*BR) - midY(*ER);

    const Rect& bb = face->boundingBox;
    std::optional<FacePoint> L, R, N, M;
    (L = regionCenter(lm.leftEye, bb, width, height)) && (R = regionCenter(lm.rightEye, bb, width, height)) &&
        (N = regionCenter(lm.nose, bb, width, height)) && (M = regionCenter(lm.outerLips, bb, width, height));
    if (L && R && N && M) {
        // A is the eye with the larger x, whichever one the detector calls left. That keeps dx
        // from going negative, so roll stays within a quarter turn either way.
        const FacePoint& A = L->x >= R->x ? *L : *R;
        const FacePoint& B = L->x >= R->x ? *R : *L;
        const double dx = A.x - B.x, dy = A.y - B.y;
        // At least one pixel, so coinciding eyes do not divide by zero.
        const double s = std::max(std::hypot(dx, dy), 1.0);
        const double ux = dx / s, uy = dy / s;
        const double midx = (L->x + R->x) * 0.5, midy = (L->y + R->y) * 0.5;
        const double nx = N->x - midx, ny = N->y - midy;
        const double mx = M->x - midx, my = M->y - midy;
        msg["roll"] = std::atan2(dy, dx);
        // The nose's offset along the eye line, in eye distances: level eyes 100 apart with the
        // nose 10 towards A give 0.1 * 1.6 = 0.16.
        msg["yaw"] = (nx * ux + ny * uy) / s * 1.6;
        // How far the nose lies below the eye line relative to the mouth, measured square to that
        // line so roll does not disturb it. With level eyes, a nose 40 below and a mouth 80 below
        // give 40 / 80 * 2 = 1. The floor of 1 covers a mouth on or above the line.
        msg["pitch"] = -(ny * ux - nx * uy) / std::max(-(my * ux - mx * uy), 1.0) * 2;
        msg["pose"] = "lm";
    } else {
        // Without all four centres the detector's angles are used, from the widest rectangle if
        // there is one; a missing angle becomes 0. "pose" is not set here, which tells the two
        // cases apart.
        const FaceObservation& from = rectangle ? *rectangle : *face;
        const auto angle = [](const std::optional<double>& a) { return a ? base::Json(*a) : base::Json(0); };
        msg["yaw"] = angle(from.yaw);
        msg["roll"] = angle(from.roll);
        msg["pitch"] = angle(from.pitch);
    }
    // One non-finite value discards the whole message.
    if (!allFinite(msg)) return std::nullopt;
    return msg;
}

}  // namespace wenmar::studio
