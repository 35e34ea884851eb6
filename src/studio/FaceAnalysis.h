#pragma once
#include "base/Json.h"
#include "platform/vision/FaceDetector.h"

#include <optional>

namespace wenmar::studio {

// The "face" message for the answers of one frame of width x height pixels: the
// widest face with landmarks turned into the mouth, eye, brow and head values.
// Nothing when there is no usable face (none found, no landmarks, or a value that is
// not a finite number).
std::optional<base::Json> faceMessage(const platform::FaceRequests& answers, int width, int height);

// The helpers of the analysis: a region's box in the face box's units (nothing
// with fewer than 2 points), and its centre in image pixels (nothing without points).
std::optional<platform::Rect> regionBox(const std::optional<platform::FaceRegion>& region);
std::optional<platform::FacePoint> regionCenter(const std::optional<platform::FaceRegion>& region,
                                                const platform::Rect& faceBox, int width, int height);

}  // namespace wenmar::studio
